// The page bridge: placed in every packaged page before its own scripts run.
(() => {
  'use strict';
  if (window.__QUILLORA_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quilloraIpc;
  // In UTF-8 bytes, as the shell counts; the build checks it against kMaxBridgeMessageBytes.
  const MAX_MESSAGE_BYTES = 1048576;
  const utf8 = new TextEncoder();
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string' || cmd === '') {
        reject('invoke needs a command name');
        return;
      }
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ id, cmd, args: args === undefined ? {} : args });
      } catch (e) {
        reject(`arguments of ${cmd} cannot be sent: ${e}`);
        return;
      }
      // A UTF-16 unit is at most three UTF-8 bytes: short texts need no encoding.
      if (text.length > MAX_MESSAGE_BYTES / 3 && utf8.encode(text).length > MAX_MESSAGE_BYTES) {
        reject(`arguments of ${cmd} are too large`);
        return;
      }
      if (!channel) {
        reject('the native bridge is not available');
        return;
      }
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(`cannot reach the native bridge: ${e}`);
      }
    });
  }

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  }

  const internal = {
    reply(id, ok, text) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      (ok ? call.resolve : call.reject)(parse(text));
    },
    callback(id, text) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(parse(text));
    },
  };

  const hidden = (value) => ({ value: Object.freeze(value), writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__QUILLORA_IPC_INTERNAL__', hidden(internal));
  Object.defineProperty(window, '__QUILLORA_IPC__', hidden({ invoke, transformCallback, unregisterCallback }));
})();
