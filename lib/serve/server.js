'use strict';
// The HTTP side of `ovrelin serve`, on Node's own http module: the page
// and its JSON endpoints (./routes.js), on 127.0.0.1 only, to a browser
// that shows the token.
//
// - Only 127.0.0.1 is bound; a request whose Host is not 127.0.0.1:PORT or
//   localhost:PORT gets 403, so that a name rebound to 127.0.0.1 by another
//   site's DNS (DNS rebinding) reaches nothing.
// - The printed address carries a random token (?token=...). A request that
//   shows it is answered with the token as an HttpOnly, SameSite=Strict
//   cookie and sent on without it in the address; every request with
//   neither gets 403. Tokens are compared in constant time.
// - No CORS header is ever sent, only GET and HEAD are answered, and the
//   page's policy allows nothing but its own script, style and origin.

const crypto = require('node:crypto');
const http = require('node:http');

const COOKIE = 'ovrelin_token';
const FORBIDDEN = 'Forbidden: open the address that ovrelin serve printed, with its token.\n';

// The headers of every answer: nothing is cached, sniffed, framed or sent on as a referrer.
const COMMON_HEADERS = {
  'cache-control': 'no-store',
  'x-content-type-options': 'nosniff',
  'referrer-policy': 'no-referrer',
  'cross-origin-resource-policy': 'same-origin',
  'cross-origin-opener-policy': 'same-origin',
  'x-frame-options': 'DENY',
};

// Whether `given` is the token, in a time that does not depend on how much
// of it is right: both are hashed to one length first.
function tokenMatches(given, token) {
  if (typeof given !== 'string') return false;
  const digest = (text) => crypto.createHash('sha256').update(text, 'utf8').digest();
  return crypto.timingSafeEqual(digest(given), digest(token));
}

function cookieValue(header, name) {
  for (const part of String(header || '').split(';')) {
    const equals = part.indexOf('=');
    if (equals > 0 && part.slice(0, equals).trim() === name) return part.slice(equals + 1).trim();
  }
  return undefined;
}

function send(response, status, type, body, headers = {}) {
  response.writeHead(status, { ...COMMON_HEADERS, 'content-type': type, 'content-length': Buffer.byteLength(body),
    ...headers });
  response.end(response.req.method === 'HEAD' ? undefined : body);
}

const sendText = (response, status, text) => send(response, status, 'text/plain; charset=utf-8', text);

// Starts the server on 127.0.0.1:`port` (0: a free one). `page` is the
// page's { html, policy }, `answer(path, query)` resolves an endpoint's
// { status, body } (null: no such endpoint), `onRequest` is told of each
// request. Resolves { url, port, close() } once it listens.
function startServer({ port, page, answer, onRequest = () => {} }) {
  const token = crypto.randomBytes(32).toString('base64url');
  const server = http.createServer();
  let hosts = new Set();

  server.on('request', (request, response) => {
    onRequest();
    handle(request, response).catch((error) => {
      if (!response.headersSent) sendText(response, 500, `ovrelin: ${error.message}\n`);
      else response.destroy();
    });
  });

  async function handle(request, response) {
    if (!hosts.has(request.headers.host)) return sendText(response, 403, 'Forbidden: unknown host.\n');
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      return send(response, 405, 'text/plain; charset=utf-8', 'Only GET and HEAD are answered.\n',
        { allow: 'GET, HEAD' });
    }
    const url = new URL(request.url, 'http://127.0.0.1');
    const given = url.searchParams.get('token');
    if (given !== null) {
      if (!tokenMatches(given, token)) return sendText(response, 403, FORBIDDEN);
      // The token leaves the address, which history and the screen keep.
      url.searchParams.delete('token');
      return send(response, 303, 'text/plain; charset=utf-8', '', {
        location: url.pathname + url.search,
        'set-cookie': `${COOKIE}=${token}; HttpOnly; SameSite=Strict; Path=/`,
      });
    }
    if (!tokenMatches(cookieValue(request.headers.cookie, COOKIE), token)) return sendText(response, 403, FORBIDDEN);
    if (url.pathname === '/') {
      return send(response, 200, 'text/html; charset=utf-8', page.html, {
        'content-security-policy': `${page.policy}; frame-ancestors 'none'`,
      });
    }
    const answered = await answer(url.pathname, url.searchParams);
    if (answered === null) return sendJson(response, 404, { error: `ovrelin: no such address ${url.pathname}` });
    return sendJson(response, answered.status, answered.body);
  }

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      const bound = server.address().port;
      hosts = new Set([`127.0.0.1:${bound}`, `localhost:${bound}`]);
      resolve({
        url: `http://127.0.0.1:${bound}/?token=${token}`,
        port: bound,
        close: () => new Promise((done) => {
          server.close(() => done());
          server.closeAllConnections();
        }),
      });
    });
  });
}

function sendJson(response, status, value) {
  send(response, status, 'application/json; charset=utf-8', JSON.stringify(value));
}

module.exports = { startServer, tokenMatches, COOKIE };
