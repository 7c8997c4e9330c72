// How a Go server (gin + encoding/json) puts things on the wire.
import { STATUS_CODES } from 'node:http';

export const JSON_TYPE = 'application/json';
// gin's own type, which only /health answers with.
export const GIN_JSON_TYPE = 'application/json; charset=utf-8';

/** encoding/json escapes <, >, & and U+2028/9 even inside strings (e.g. paging.next has \u0026). */
export function goJSON(value) {
  return JSON.stringify(value).replace(
    /[<>&\u2028\u2029]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'),
  );
}

export function errorObject(status, description) {
  return { error: STATUS_CODES[status], errorCode: status, errorDescription: description };
}

export function sendJSON(res, status, value, type = JSON_TYPE) {
  const body = Buffer.from(goJSON(value));
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length });
  res.end(body);
}

export function sendError(res, status, description) {
  sendJSON(res, status, errorObject(status, description));
}

/** A plain HTTP response written on a socket that asked for an upgrade (no ServerResponse there). */
export function writeRaw(socket, status, headers = {}, body = '') {
  const payload = Buffer.from(body);
  const all = { ...headers, 'Content-Length': payload.length, Connection: 'close' };
  const head = [
    `HTTP/1.1 ${status} ${STATUS_CODES[status]}`,
    ...Object.entries(all).map(([name, value]) => `${name}: ${value}`),
  ].join('\r\n');
  socket.end(Buffer.concat([Buffer.from(head + '\r\n\r\n'), payload]));
}

// Wall clock with nanosecond resolution: Date has only milliseconds.
const wallAtStart = BigInt(Date.now()) * 1_000_000n;
const hrAtStart = process.hrtime.bigint();
export const nowNs = () => wallAtStart + (process.hrtime.bigint() - hrAtStart);

/** Go's time.RFC3339Nano: up to 9 fraction digits with trailing zeros trimmed, "Z" or "+hh:mm". */
export function goTime(epochNs, offsetMinutes = 0) {
  const local = new Date(Number(epochNs / 1_000_000n) + offsetMinutes * 60_000);
  const fraction = (epochNs % 1_000_000_000n).toString().padStart(9, '0').replace(/0+$/, '');
  const abs = Math.abs(offsetMinutes);
  const zone =
    offsetMinutes === 0
      ? 'Z'
      : `${offsetMinutes < 0 ? '-' : '+'}${String(Math.floor(abs / 60)).padStart(2, '0')}:${String(abs % 60).padStart(2, '0')}`;
  return local.toISOString().slice(0, 19) + (fraction ? '.' + fraction : '') + zone;
}

/** Reads a request body (small: control calls and pushed messages). */
export function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (part) => {
      size += part.length;
      if (size > limit) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      parts.push(part);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}
