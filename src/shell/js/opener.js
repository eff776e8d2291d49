// URL-opener part of window.__QUILLORA__.
(() => {
  'use strict';
  const api = window.__QUILLORA__;
  if (!api) return;
  api.opener = { openUrl: (url) => api.core.invoke('plugin:opener|open_url', { url }) };
})();
