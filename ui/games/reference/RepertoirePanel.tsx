// Whether the position is in the user's White or Black repertoire, and the repertoire's moves here.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import { readKey, writeKey } from '../../core/storage';
import { notationClass, userSan } from '../../notation/display';
import {
  repertoireCounts,
  repertoireView,
  statsFilters,
  type ExplorerScope,
  type RepertoireEntry,
  type RepertoireSides,
} from './explorerRules';
import { MovesTable } from './MovesTable';
import { usePanelGameMenu } from './PanelGameMenu';
import { repertoireRead, statsRead } from './queries';
import './reference.css';

const SIDES_KEY = 'vkRepertoireSides';

function readSides(): RepertoireSides {
  const kept = readKey(SIDES_KEY);
  return { white: kept !== 'black' && kept !== 'none', black: kept !== 'white' && kept !== 'none' };
}
const keptSides = (s: RepertoireSides) =>
  s.white ? (s.black ? 'both' : 'white') : s.black ? 'black' : 'none';

const resultTone = (result?: string) =>
  result === '1-0' ? 'vk-ref-win-white' : result === '0-1' ? 'vk-ref-win-black' : result ? 'vk-ref-draw' : '';

export interface RepertoirePanelProps {
  fen: string;
  mainSan?: string | null;
  onPlay: (san: string) => void;
  onOpenGame: (gameId: string) => void;
}

export function RepertoirePanel({ fen, mainSan, onPlay, onOpenGame }: RepertoirePanelProps) {
  const t = useT();
  const [sides, setSides] = useState(readSides);
  const asking = sides.white || sides.black;
  const answer = useQuery({ ...repertoireRead(fen), enabled: asking });
  const entries = asking ? (answer.data ?? []) : [];
  const counts = repertoireCounts(entries);
  const view = repertoireView(entries, sides);
  const flip = (side: keyof RepertoireSides) => {
    const next = { ...sides, [side]: !sides[side] };
    writeKey(SIDES_KEY, keptSides(next));
    setSides(next);
  };

  return (
    <section className="vk-ref vk-ref-repertoire" data-testid="ref-repertoire">
      <header className="vk-ref-head">
        <strong>{t('ref.rep.title')}</strong>
        {(['white', 'black'] as const).map((side) => (
          <button
            key={side}
            type="button"
            aria-pressed={sides[side]}
            data-side={side}
            onClick={() => flip(side)}
          >
            {side === 'white' ? '♔' : '♚'} {t(`ref.rep.${side}`)}{' '}
            {asking && answer.data && (
              <span className={counts[side] > 0 ? 'vk-tone-success' : 'vk-muted'}>{counts[side]}</span>
            )}
          </button>
        ))}
      </header>
      {!asking ? null : answer.isError ? (
        <p className="vk-error">{t('ref.error.failed')}</p>
      ) : !answer.data ? (
        <p className="vk-muted">{t('ref.searching')}</p>
      ) : view.kind === 'moves' ? (
        <RepertoireMoves
          fen={fen}
          ids={view.collectionIds}
          mainSan={mainSan}
          onPlay={onPlay}
          onOpenGame={onOpenGame}
        />
      ) : view.kind === 'games' ? (
        <>
          <RepertoireGames entries={view.repertoire} onPlay={onPlay} onOpenGame={onOpenGame} />
          {view.models.length > 0 && (
            <>
              <h3>{t('ref.rep.models')}</h3>
              <RepertoireGames entries={view.models} onPlay={onPlay} onOpenGame={onOpenGame} />
            </>
          )}
        </>
      ) : (
        <p className="vk-muted" data-testid="ref-rep-none">
          {t('ref.rep.none')}
        </p>
      )}
    </section>
  );
}

function RepertoireMoves({
  fen,
  ids,
  mainSan,
  onPlay,
  onOpenGame,
}: RepertoirePanelProps & { ids: string[] }) {
  const t = useT();
  const scope: ExplorerScope = { kind: 'collections', ids, anyLine: true };
  const stats = useQuery(statsRead(statsFilters({ fen, scope })));
  if (stats.isError) return <p className="vk-error">{t('ref.error.failed')}</p>;
  if (!stats.data) return <p className="vk-muted">{t('ref.searching')}</p>;
  if (!stats.data.nextMoves.length) return <p className="vk-muted">{t('ref.rep.none')}</p>;
  return (
    <MovesTable
      fen={fen}
      rows={stats.data.nextMoves}
      total={stats.data.total}
      games={{ fen, scope, onOpenGame }}
      mainSan={mainSan}
      onPlay={onPlay}
    />
  );
}

function RepertoireGames({
  entries,
  onPlay,
  onOpenGame,
}: {
  entries: RepertoireEntry[];
  onPlay: (san: string) => void;
  onOpenGame: (gameId: string) => void;
}) {
  const { prefs } = usePrefs();
  const { menuFor, menu } = usePanelGameMenu();
  return (
    <>
      {menu}
      <table className="vk-table vk-games">
        <tbody>
          {entries.flatMap((entry) =>
            (entry.games ?? []).map((g) => (
              <tr
                key={`${entry.id}:${g.gameId}`}
                data-game={g.gameId}
                onClick={() => onOpenGame(g.gameId)}
                onContextMenu={menuFor(g.gameId)}
              >
                <td>
                  {g.moveSan && (
                    <button
                      type="button"
                      className={`vk-link ${notationClass(prefs)}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        onPlay(g.moveSan!);
                      }}
                    >
                      {userSan(g.moveSan, prefs)}
                    </button>
                  )}
                </td>
                <td>
                  {g.white}
                  {g.whiteElo ? ` ${g.whiteElo}` : ''}
                </td>
                <td>
                  {g.black}
                  {g.blackElo ? ` ${g.blackElo}` : ''}
                </td>
                <td>{g.year ?? ''}</td>
                <td>
                  {g.event} <i className="vk-muted">{entry.shortName || entry.name}</i>
                </td>
                <td className={resultTone(g.result)}>{g.result}</td>
              </tr>
            )),
          )}
        </tbody>
      </table>
    </>
  );
}
