// Collects the built-in engine's options for the settings screen.
import { chessCoreReady } from '../../core/chess';
import { parseOptionLine, type EngineOption } from './uci';
import { workerTransport, type EngineTransport, type TransportFactory } from './transport';

export async function probeOptions(
  factory: TransportFactory = workerTransport,
  timeoutMs = 20000,
): Promise<EngineOption[]> {
  // Option lines are read by the chess core, which the settings screen does not load by itself.
  await chessCoreReady();
  return new Promise((resolve) => {
    const options: EngineOption[] = [];
    let transport: EngineTransport | null = null;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      transport?.close();
      resolve(options);
    };
    const timer = setTimeout(finish, timeoutMs);
    try {
      transport = factory({
        open: () => transport?.send('uci'),
        line: (text) => {
          const option = parseOptionLine(text);
          if (option && !options.some((o) => o.name === option.name)) options.push(option);
          if (text === 'uciok') finish();
        },
        close: finish,
        error: finish,
      });
    } catch {
      finish();
    }
  });
}
