// WebKitGTK, the engine of the main window, as a second browser: one page per run, in an X server
// and a session bus of its own (xvfb-run inside dbus-run-session), at a given desktop text scale.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const runner = join(dirname(fileURLToPath(import.meta.url)), 'webkit_page.py');

/**
 * Opens `url` in an 800x600 window with `initScript` before the page's scripts, runs the async
 * function `body` in the page and resolves with what it returns.
 */
export function inWebKit({ url, initScript = '', body, textScale = 1, width = 800, height = 600 }) {
  const args = ['--', 'xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', '/usr/bin/python3', runner];
  const child = spawn('dbus-run-session', args, {
    env: { ...process.env, GDK_DPI_SCALE: String(textScale), NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  child.stdin.end(JSON.stringify({ url, initScript, body, width, height }));
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (code) => {
      const line = out.trim().split('\n').pop() ?? '';
      let result;
      try {
        result = JSON.parse(line);
      } catch {
        return reject(new Error(`WebKit runner exited ${code} without an answer:\n${err}`));
      }
      if ('err' in result) reject(new Error(`WebKit: ${result.err}\n${err}`));
      else resolve(result.ok);
    });
  });
}
