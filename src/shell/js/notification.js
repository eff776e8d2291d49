// Notification part of window.__QUILLORA__.
(() => {
  'use strict';
  const api = window.__QUILLORA__;
  if (!api) return;
  api.notification = {
    isPermissionGranted: () => api.core.invoke('plugin:notification|is_permission_granted'),
    requestPermission: () => api.core.invoke('plugin:notification|request_permission'),
    sendNotification: (options) =>
      api.core.invoke('plugin:notification|notify', { options: typeof options === 'string' ? { title: options } : options }),
  };
})();
