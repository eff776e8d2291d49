// Opens links meant for a new window with the system's default handler instead of the web view.
(() => {
  'use strict';
  const ipc = window.__QUILLORA_IPC__;
  if (!ipc) return;
  const PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : null;
    const link = start && start.closest('a');
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (err) {
      return;
    }
    if (!PROTOCOLS.includes(url.protocol)) return;
    e.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
