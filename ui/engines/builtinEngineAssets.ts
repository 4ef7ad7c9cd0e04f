// Build step for the built-in engine: the stockfish package's single-threaded lite build served at
// /sf/stockfish (a classic worker script) with /sf/stockfish.wasm beside it.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const packageBin = resolve(dirname(fileURLToPath(import.meta.url)), '../node_modules/stockfish/bin');
// The smallest single-threaded build (no cross-origin isolation needed): about 1.8 MB of WebAssembly.
const FLAVOUR = 'stockfish-19-lite-single';

// The desktop web view cannot fetch() its own custom-scheme URLs, and the loader fetches its
// WebAssembly; a synchronous XMLHttpRequest works there (and anywhere else) inside a worker.
const PRELUDE = `(function () {
  var nativeFetch = self.fetch;
  self.fetch = function (input, init) {
    var url = typeof input === 'string' ? input : input.url;
    if (/\\.wasm([?#]|$)/.test(url)) {
      try {
        var xhr = new XMLHttpRequest();
        xhr.open('GET', url, false);
        xhr.responseType = 'arraybuffer';
        xhr.send();
        if (xhr.status === 200 || (xhr.status === 0 && xhr.response))
          return Promise.resolve(new Response(xhr.response, { status: 200, headers: { 'Content-Type': 'application/wasm' } }));
      } catch (e) {}
    }
    return nativeFetch.apply(self, arguments);
  };
})();
`;

function engineFiles(): { loader: string; wasm: Buffer } {
  return {
    loader: PRELUDE + readFileSync(resolve(packageBin, `${FLAVOUR}.js`), 'utf8'),
    wasm: readFileSync(resolve(packageBin, `${FLAVOUR}.wasm`)),
  };
}

export function builtinEngineAssets(): Plugin {
  return {
    name: 'vesklar-builtin-engine',
    generateBundle() {
      const files = engineFiles();
      this.emitFile({ type: 'asset', fileName: 'sf/stockfish', source: files.loader });
      this.emitFile({ type: 'asset', fileName: 'sf/stockfish.wasm', source: files.wasm });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '').split(/[?#]/)[0];
        if (path !== '/sf/stockfish' && path !== '/sf/stockfish.wasm') return next();
        const files = engineFiles();
        const wasm = path.endsWith('.wasm');
        res.setHeader('Content-Type', wasm ? 'application/wasm' : 'text/javascript; charset=utf-8');
        res.end(wasm ? files.wasm : files.loader);
      });
    },
  };
}
