// Lichess's cloud evaluation of the analysed position, shown above the engines when it exists.
import { useQuery } from '@tanstack/react-query';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { notationClass } from '../../notation/display';
import { readKey } from '../../core/storage';
import { scoreText, numberedMoves } from './display';
import { uciToSan } from '../host/uci';
import { queryKeys } from '../../core/queries';

interface CloudAnswer {
  depth: number;
  pvs: { cp?: number; mate?: number; moves: string }[];
}

/** Lichess's public API; a stored base replaces it (the journeys' stand-in on 127.0.0.1). */
export function lichessBase(): string {
  return (readKey('vkLichessBase') || 'https://lichess.org').replace(/\/+$/, '');
}

async function cloudEval(fen: string): Promise<CloudAnswer | null> {
  const res = await fetch(`${lichessBase()}/api/cloud-eval?${new URLSearchParams({ fen, multiPv: '3' })}`);
  if (!res.ok) return null;
  const body = (await res.json()) as Partial<CloudAnswer>;
  return Array.isArray(body.pvs) ? { depth: Number(body.depth) || 0, pvs: body.pvs } : null;
}

export function CloudEvaluation({ fen }: { fen: string }) {
  const t = useT();
  const { prefs } = usePrefs();
  const answer = useQuery({
    queryKey: queryKeys.engines.cloudEval(fen),
    queryFn: () => cloudEval(fen).catch(() => null),
    staleTime: 10 * 60_000,
    gcTime: 10 * 60_000,
    retry: false,
  });
  if (!answer.data) return null;
  return (
    <div className="vk-engine-slot vk-cloud-eval" data-testid="cloud-eval">
      <header>
        <strong>{t('engines.lichessCloud')}</strong>
        <span>d{answer.data.depth}</span>
      </header>
      <ol className="vk-engine-lines">
        {answer.data.pvs.map((pv, i) => (
          <li key={i} className={i === 0 ? 'vk-engine-best' : undefined}>
            <b>
              {scoreText({
                cp: typeof pv.cp === 'number' ? pv.cp : null,
                mate: typeof pv.mate === 'number' ? pv.mate : null,
              })}
            </b>
            <span className={`vk-engine-moves ${notationClass(prefs)}`}>
              {numberedMoves(
                fen,
                uciToSan(
                  fen,
                  String(pv.moves ?? '')
                    .split(' ')
                    .filter(Boolean),
                  16,
                ),
                prefs,
              )}
            </span>
          </li>
        ))}
      </ol>
    </div>
  );
}
