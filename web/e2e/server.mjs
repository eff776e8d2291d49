// A static server for the built front end on loopback: every unknown path gets the entry page,
// as the shell's page server does.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.otf': 'font/otf',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.eot': 'application/vnd.ms-fontobject',
  '.json': 'application/json',
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

export async function startServer(root) {
  const index = join(root, 'index.html');
  if (!(await isFile(index))) throw new Error(`No built front end at ${root}; run "npx ng build" first`);
  const server = createServer(async (req, res) => {
    let path = index;
    try {
      const url = new URL(req.url ?? '/', 'http://localhost');
      const wanted = normalize(join(root, decodeURIComponent(url.pathname)));
      if (wanted.startsWith(root + sep) && (await isFile(wanted))) path = wanted;
    } catch {
      // A malformed path is answered with the entry page.
    }
    const body = await readFile(path);
    res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
