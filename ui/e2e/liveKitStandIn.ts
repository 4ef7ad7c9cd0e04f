// A stand-in for the LiveKit video server on 127.0.0.1. It covers two things only: the room service
// (Twirp JSON calls the class server makes to remove and mute participants: recorded and answered
// as empty successes, `ListParticipants` with no one) and a browser's attempt to join a room (the
// signalling WebSocket and the client's follow-up check over HTTP: the access token is recorded and
// the join refused, since there is no media server behind it). It does not speak LiveKit's signalling
// protocol, so no one ever gets into a room through it.
import { createServer, type Server } from 'node:http';

export interface RoomServiceCall {
  method: string;
  body: Record<string, unknown>;
  authorization: string;
}

export interface LiveKitStandIn {
  /** The address the class server hands to clients (`--livekit-url`). */
  url: string;
  calls: RoomServiceCall[];
  /** The access tokens of refused joins, in order. */
  joins: string[];
  close(): Promise<void>;
}

/** The claims of an access token (its middle part). */
export function tokenClaims(token: string): Record<string, unknown> {
  const payload = token.split('.')[1] ?? '';
  return JSON.parse(Buffer.from(payload, 'base64url').toString('utf8')) as Record<string, unknown>;
}

export async function startLiveKitStandIn(): Promise<LiveKitStandIn> {
  const calls: RoomServiceCall[] = [];
  const joins: string[] = [];
  const recordJoin = (url: string | undefined) => {
    const token = new URL(url ?? '/', 'http://stand-in').searchParams.get('access_token');
    if (token && !joins.includes(token)) joins.push(token);
  };
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://stand-in').pathname;
    const twirp = /^\/twirp\/livekit\.RoomService\/(\w+)$/.exec(path);
    if (req.method === 'POST' && twirp) {
      let text = '';
      req.setEncoding('utf8');
      req.on('data', (chunk: string) => (text += chunk));
      req.on('end', () => {
        calls.push({
          method: twirp[1]!,
          body: text ? (JSON.parse(text) as Record<string, unknown>) : {},
          authorization: req.headers.authorization ?? '',
        });
        const answer = twirp[1] === 'ListParticipants' ? { participants: [] } : {};
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
      });
      return;
    }
    if (path.startsWith('/rtc')) {
      recordJoin(req.url);
      res.writeHead(401, { 'Content-Type': 'text/plain' }).end('no media server behind this stand-in');
      return;
    }
    res.writeHead(404).end();
  });
  // The signalling WebSocket: refused before it opens.
  server.on('upgrade', (req, socket) => {
    recordJoin(req.url);
    socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `ws://127.0.0.1:${port}`,
    calls,
    joins,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
