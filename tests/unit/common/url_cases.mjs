// URL texts from a seeded grammar, each with Node's WHATWG reading of it, one JSON line each:
//   node url_cases.mjs <seed> <count>
// {"input": ..., "ok": true, "href": ..., "protocol": ..., "hostname": ..., "pathname": ...,
//  "search": ...} or {"input": ..., "ok": false}.

const [seed = '13', count = '4000'] = process.argv.slice(2);

// mulberry32: small, fast, and the same sequence on every Node.
let state = Number(seed) >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (items) => items[Math.floor(random() * items.length)];
const chance = (p) => random() < p;
const repeat = (max, make, sep = '') =>
  Array.from({ length: Math.floor(random() * (max + 1)) }, make).join(sep);

const schemes = ['quillora-desktop', 'QUILLORA-Desktop', 'http', 'HTTPS', 'ws', 'wss', 'ftp',
  'file', 'FILE', 'foo', 'a+b-c.d', 'mailto', 'x', 'quillora-desktopx', '1bad', '', 'sc heme',
  'h\ttp', 'ht%74p', 'é'];
const afterScheme = ['', '/', '//', '///', '\\\\', '/\\', '\\/', '////', '\\'];
const chars = ['a', 'Z', '0', '9', '-', '.', '_', '~', '!', '$', '&', "'", '(', ')', '*', '+', ',',
  ';', '=', ':', '@', '/', '\\', '?', '#', '[', ']', '^', '|', '{', '}', '`', '"', '<', '>', ' ',
  '%', '%2e', '%2E', '%41', '%zz', '%4', '%00', '%7F', '%C3%A9', '%FF', '\u0000', '\u0001', '\t',
  '\n', '\r', '\u001f', '\u007f', '\u0080', 'é', 'ß', 'ü', '\u00a0', '\u200d', '\ufeff', '€',
  '😀', '\ud800\udc00', 'K', '\u212a', 'ｆ'];
const hosts = ['auth', 'AUTH', 'au%74h', 'Au%74H', 'example.com', 'EXAMPLE.com', 'ex%41mple.com',
  'ex%2541', 'host.', '.', '..', 'a..b', '127.0.0.1', '0x7f.1', '0X7F.0.0.1', '1.2.3', '999.1.1.1',
  '4294967295', '4294967296', '0177.0.0.1', '09.1.1.1', '1.2.3.4.5', '1.2.3.4.', '0x', '0x.1',
  '1.0x', 'a.1', '1.a', '0xffffffff', '00000000000000000001', '1.256', '1.65536', '1.2.65536',
  '[::1]', '[1:2:3:4:5:6:7:8]', '[::ffff:1.2.3.4]', '[::1.2.3.4]', '[1::2::3]', '[::1', '::1]',
  '[0:0:0:0:0:0:0:0]', '[1:0:0:2:0:0:0:3]', '[1:0:0:0:2:0:0:3]', '[0:0:1:0:0:0:0:0]',
  '[FFFF::]', '[1:2:3:4:5:6:7:8:9]', '[1:2:3:4:5:6:1.2.3.4]', '[1:2:3:4:5:6:7:1.2.3.4]',
  '[::1.2.3]', '[::1.2.3.04]', '[::1.2.3.256]', '[::1:]', '[:1]', '[12345::]', '[v1.x]', '[]',
  '[a%00b]', 'xn--nxasmq6b', 'XN--abc', 'a.xn--b', 'bücher', 'münchen.de', 'ex%C3%A9', '%E2%82%AC',
  'a b', 'a<b', 'a^b', 'a|b', 'a%b', '%', '%zz', 'a%00b', 'a%7Fb', 'a\u007fb', 'a\u0001b', 'a*b',
  'a"b', 'a{b}', 'a`b', 'a\'b', 'ａｂ', 'ß.de', '', 'localhost', 'LOCALHOST', 'C:', 'c|', 'C|'];
const ports = ['', '0', '80', '443', '21', '8080', '65535', '65536', '0080', '00000000000000443',
  '8a', '99999999999', '-1', ' 1', '1 '];
const segments = ['', 'a', 'callback', 'auth', '..', '.', '%2e', '%2E%2e', '.%2e', '%2e.', '...',
  'C:', 'c|', 'C|', 'b c', 'é', '%', '%zz', 'x^y', '{}', '`', '"', '<>', "'", '\u0001', '\u007f',
  '😀', 'a%2Fb', '%63allback', ';p=1', '~', 'b ', ' '];

const text = (max) => repeat(max, () => pick(chars));

function authority() {
  let out = '';
  if (chance(0.25)) out += repeat(3, () => pick(chars.filter((c) => !'/?#\\'.includes(c)))) + (
    chance(0.5) ? ':' + text(3) : '') + '@';
  if (chance(0.1)) out += text(2) + '@';
  out += chance(0.8) ? pick(hosts) : text(6);
  if (chance(0.3)) out += ':' + (chance(0.8) ? pick(ports) : text(3));
  return out;
}

function path() {
  return repeat(4, () => (chance(0.9) ? pick(segments) : text(4)), chance(0.85) ? '/' : '\\');
}

function urlText() {
  if (chance(0.05)) return text(20);
  let out = pick(schemes) + (chance(0.95) ? ':' : '');
  out += pick(afterScheme);
  if (chance(0.8)) out += authority();
  if (chance(0.8)) out += (chance(0.8) ? '/' : '') + path();
  if (chance(0.5)) out += '?' + (chance(0.3) ? 'code=' : '') + text(6);
  if (chance(0.3)) out += '#' + text(6);
  if (chance(0.1)) out = pick([' ', '\u0000', '\t', '\u001f', '\n']) + out;
  if (chance(0.1)) out += pick([' ', '\u0000', '\r\n', '\u001f', '\u0020\u0020']);
  return out;
}

const lines = [];
for (let i = 0; i < Number(count); i++) {
  const input = urlText();
  let result;
  try {
    const u = new URL(input);
    result = { input, ok: true, href: u.href, protocol: u.protocol, hostname: u.hostname,
      pathname: u.pathname, search: u.search };
  } catch {
    result = { input, ok: false };
  }
  lines.push(JSON.stringify(result));
}
process.stdout.write(lines.join('\n') + '\n');
