// The shell's core page API: window.__QUILLORA__ with core, event, app and window parts.
(() => {
  'use strict';
  const ipc = window.__QUILLORA_IPC__;
  if (!ipc || window.__QUILLORA__) return;
  const invoke = (cmd, args) => ipc.invoke(cmd, args);

  async function listen(event, handler, options) {
    const target = (options && options.target) || { kind: 'Any' };
    const handlerId = ipc.transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
    } catch (e) {
      ipc.unregisterCallback(handlerId);
      throw e;
    }
    return async () => {
      ipc.unregisterCallback(handlerId);
      await invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  async function once(event, handler, options) {
    let unlisten = null;
    unlisten = await listen(event, (record) => {
      if (unlisten) unlisten();
      handler(record);
    }, options);
    return unlisten;
  }

  window.__QUILLORA__ = {
    core: { invoke, transformCallback: ipc.transformCallback, unregisterCallback: ipc.unregisterCallback },
    event: {
      listen,
      once,
      emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
      emitTo: (target, event, payload) =>
        invoke('plugin:event|emit_to', { target: typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target, event, payload }),
    },
    app: {
      getName: () => invoke('plugin:app|name'),
      getVersion: () => invoke('plugin:app|version'),
      getIdentifier: () => invoke('plugin:app|identifier'),
    },
    window: {
      getAllWindows: () => invoke('plugin:window|get_all_windows'),
      title: (label) => invoke('plugin:window|title', label ? { label } : {}),
      isVisible: (label) => invoke('plugin:window|is_visible', label ? { label } : {}),
      isFocused: (label) => invoke('plugin:window|is_focused', label ? { label } : {}),
      innerSize: (label) => invoke('plugin:window|inner_size', label ? { label } : {}),
      scaleFactor: (label) => invoke('plugin:window|scale_factor', label ? { label } : {}),
    },
  };
})();
