// One server and one browser per test file.
import { after, before } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { BUILD_DIR } from './fixtures.mjs';
import { startServer } from './server.mjs';

export function useBrowser() {
  const env = { url: '', context: null };
  let server;
  let browser;
  before(async () => {
    server = await startServer(BUILD_DIR);
    browser = await launchBrowser();
    env.url = server.url;
    env.context = browser.context;
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return env;
}
