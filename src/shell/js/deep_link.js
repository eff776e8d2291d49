// Deep-link part of window.__QUILLORA__.
(() => {
  'use strict';
  const api = window.__QUILLORA__;
  if (!api) return;
  api.deepLink = {
    getCurrent: () => api.core.invoke('plugin:deep-link|get_current'),
    onOpenUrl: (handler) => api.event.listen('deep-link://new-url', (record) => handler(record.payload)),
  };
})();
