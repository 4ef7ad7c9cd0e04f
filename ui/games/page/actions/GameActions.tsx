// Actions on the game as a whole: the header line with the info panel and the "More actions" menu,
// the board menu, and the dialogs they open.
import { useQuery } from '@tanstack/react-query';
import { useImperativeHandle, useState, type Ref } from 'react';
import { useNavigate } from 'react-router-dom';
import { gamesApi } from '../../../core/api/index';
import { downloadName, type GameRecord, type NodeRecord } from '../../../core/chess';
import { useT } from '../../../core/i18n';
import { showNotice } from '../../../core/notices';
import { usePrefs } from '../../../core/PrefsProvider';
import { BOARD_THEMES } from '../../../core/prefs';
import { pictureName, renderBoardPng } from '../../../board/boardImage';
import { saveDownload, savePgnText } from '../../files/saveDownload';
import { resultText } from '../../../notation/format';
import type { TreeIndex } from '../../../notation/tree';
import { ConfirmDialog } from '../../../kit/Dialog';
import { PopupMenu, type MenuItem } from '../../../kit/Menu';
import { isPrefixedId, nodePosition } from '../gameAccess';
import { showGameDate } from '../gameDate';
import { useCollections } from '../../collections/queries';
import { gameRead } from '../useGame';
import { CopyDialog } from './CopyDialog';
import type { EngineEntry } from '../../../engines/host/catalogue';
import { ExerciseDialog } from '../../../engines/exercise/ExerciseDialog';
import { HeaderDialog } from './HeaderDialog';
import { HistoryDialog, SnapshotBanner } from './HistoryDialog';
import { InfoPanel } from './InfoPanel';
import { ModelGamesDialog } from './ModelGamesDialog';
import { modelSaveOf, saveFor, saveModelGame } from './modelGames';
import { SelfReviewDialog } from './SelfReviewDialog';
import { SendPositionDialog } from './SendPositionDialog';
import { ShareDialog } from './ShareDialog';
import { screenExists } from '../../../shell/nav';

export interface ActionsHandle {
  openBoardMenu: (x: number, y: number) => void;
  openExercise: (node: NodeRecord | null) => void;
}

type Open =
  | { kind: 'headers' | 'history' | 'send' | 'selfReview' | 'share' | 'delete' | 'modelGames' }
  | { kind: 'copy'; mode: 'copy' | 'move' }
  | { kind: 'exercise'; fen: string; nodeId: string | null }
  | null;

export function GameActions({
  ref,
  game,
  tree,
  current,
  fen,
  orientation,
  canEditGame,
  onFlip,
  onIdea,
  onRestored,
  patchGame,
  refreshGame,
  refreshMoves,
  engines,
  activeEngineIds,
  mainGameId,
  modelTaskId,
}: {
  ref: Ref<ActionsHandle>;
  game: GameRecord;
  nodes: NodeRecord[];
  tree: TreeIndex;
  current: NodeRecord | null;
  fen: string;
  orientation: 'white' | 'black';
  canEditTree: boolean;
  canEditGame: boolean;
  onFlip: () => void;
  onIdea: (node: NodeRecord) => void;
  onRestored: () => void;
  patchGame: (fields: Partial<GameRecord>) => void;
  refreshGame: () => Promise<void>;
  refreshMoves: () => Promise<void>;
  /** The analysis panel's engines, for the exercise search. */
  engines: EngineEntry[];
  activeEngineIds: string[];
  /** The game the page was opened on, when this one was opened beside it. */
  mainGameId?: string;
  /** The repertoire task the page was opened for: its game goes to that repertoire's model games. */
  modelTaskId?: string | null;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { prefs } = usePrefs();
  const [open, setOpen] = useState<Open>(null);
  const [menu, setMenu] = useState<{ kind: 'more' | 'board'; x: number; y: number } | null>(null);
  const [info, setInfo] = useState(false);
  const stored = !isPrefixedId(game.id);
  const snapshot = !!game.snapshot;

  const picture = () =>
    renderBoardPng({
      fen,
      orientation,
      colours: BOARD_THEMES[prefs.boardTheme] ?? BOARD_THEMES.classic,
      pieceSet: prefs.pieceSet,
    });

  // Exercises are made from games stored here (not live, archive or cloud-only ones).
  const exerciseAllowed = stored && !snapshot;
  const openExercise = (node: NodeRecord | null) => {
    if (exerciseAllowed)
      setOpen({ kind: 'exercise', fen: node ? nodePosition(node) : fen, nodeId: node?.id ?? null });
  };
  useImperativeHandle(ref, () => ({
    openBoardMenu: (x, y) => setMenu({ kind: 'board', x, y }),
    openExercise,
  }));

  const copyText = (text: string, done: string, failed: string) =>
    navigator.clipboard.writeText(text).then(
      () => showNotice({ kind: 'success', text: done }),
      () => showNotice({ kind: 'error', text: failed }),
    );

  // Model games: straight into the known repertoire's, else to the target chosen (or the only one).
  const collections = useCollections();
  const mainGame = useQuery({ ...gameRead(mainGameId ?? ''), enabled: !!mainGameId });
  const modelSave = modelSaveOf(game, mainGame.data, collections.data ?? [], modelTaskId ?? null);
  const openCopy = (gameId: string) => navigate(`/games/${gameId}`);
  const saveToModel = () =>
    modelSave?.kind === 'save'
      ? void saveModelGame(game, modelSave.save, t, openCopy)
      : setOpen({ kind: 'modelGames' });

  const downloadPgn = async () => {
    try {
      const text = await gamesApi.downloadPgn(game.id);
      await savePgnText(text, downloadName(`${game.white ?? ''}-${game.black ?? ''}`, 'game'));
    } catch (e) {
      showNotice({ kind: 'error', text: e instanceof Error ? e.message : String(e) });
    }
  };

  // The trainer's entries for a game of a repertoire or of model games, once its screens exist.
  const home = collections.data?.find((c) => c.id === String(game.databaseId ?? ''));
  const trainable =
    stored &&
    !snapshot &&
    !!home &&
    !!(home.isRepertoireWhite || home.isRepertoireBlack || home.isModel) &&
    screenExists(`/training/learn/${game.id}`);
  const trainingItems: MenuItem[] = trainable
    ? [
        {
          label: t('game.menu.showLine'),
          onClick: () => navigate(`/training/learn/${game.id}`),
          testId: 'more-show-line',
        },
        {
          label: t('game.menu.startTraining'),
          onClick: () => navigate(`/training/${game.id}`),
          testId: 'more-train',
        },
      ]
    : [];

  const noCollection = () => showNotice({ kind: 'warning', text: t('game.bulk.noSourceCollection') });
  const moreItems: (MenuItem | 'separator')[] = [
    ...trainingItems,
    ...(canEditGame
      ? [
          {
            label: t('game.editHeadersTitle'),
            onClick: () => setOpen({ kind: 'headers' }),
            testId: 'more-headers',
          },
        ]
      : []),
    ...(canEditGame
      ? [
          {
            label: t('game.history.button'),
            onClick: () => setOpen({ kind: 'history' }),
            testId: 'more-history',
          },
        ]
      : []),
    {
      label: t('game.bulk.copyTitle'),
      onClick: () => (stored && !game.databaseId ? noCollection() : setOpen({ kind: 'copy', mode: 'copy' })),
      testId: 'more-copy',
    },
    ...(canEditGame
      ? [
          {
            label: t('game.bulk.moveTitle'),
            onClick: () => (game.databaseId ? setOpen({ kind: 'copy', mode: 'move' }) : noCollection()),
            testId: 'more-move',
          },
        ]
      : []),
    ...(modelSave
      ? [
          {
            label: t(
              modelSave.kind === 'save' && modelSave.forRepertoire
                ? 'game.menuSaveToRepModel'
                : 'game.copyToModelMenu',
            ),
            onClick: saveToModel,
            testId: 'more-model-games',
          },
        ]
      : []),
    { label: t('game.sendPos.title'), onClick: () => setOpen({ kind: 'send' }) },
    ...(game.isMyGames && !snapshot
      ? [{ label: t('game.selfReview.button'), onClick: () => setOpen({ kind: 'selfReview' }) }]
      : []),
    ...(stored && !snapshot
      ? [{ label: t('game.share.button'), onClick: () => setOpen({ kind: 'share' }) }]
      : []),
    { label: t('game.downloadPgn'), onClick: () => void downloadPgn(), testId: 'more-download' },
    ...(canEditGame
      ? [
          'separator' as const,
          { label: t('game.deleteTitle'), onClick: () => setOpen({ kind: 'delete' }), testId: 'more-delete' },
        ]
      : []),
  ];

  const boardItems: MenuItem[] = [
    {
      label: t('game.board.copyFen'),
      onClick: () => void copyText(fen, t('game.board.fenCopied'), t('game.board.copyFailed')),
    },
    {
      label: t('game.board.copyImage'),
      onClick: () =>
        void picture()
          .then((blob) => navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]))
          .then(
            () => showNotice({ kind: 'success', text: t('game.board.imageCopied') }),
            () => showNotice({ kind: 'error', text: t('game.board.copyImageFailed') }),
          ),
    },
    {
      label: t('game.board.downloadImage'),
      onClick: () => void picture().then((blob) => saveDownload(blob, pictureName(game.white, game.black))),
    },
    { label: t('game.sendPos.title'), onClick: () => setOpen({ kind: 'send' }) },
    ...(exerciseAllowed
      ? [{ label: t('game.exercise.title'), onClick: () => openExercise(current), testId: 'board-exercise' }]
      : []),
    ...(screenExists('/ideas')
      ? [{ label: t('game.menu.idea'), disabled: !current, onClick: () => current && onIdea(current) }]
      : []),
    { label: t('game.menu.flip'), onClick: onFlip },
    {
      label: t('game.board.lichess'),
      onClick: () => window.open(`https://lichess.org/analysis/${fen.replace(/ /g, '_')}`, '_blank'),
    },
  ];

  const date = showGameDate(game.gameDate);
  return (
    <>
      <header className="vk-game-header">
        <div>
          <h1 data-testid="game-title">
            {game.white ?? '?'} {game.whiteElo ? `(${game.whiteElo})` : ''} – {game.black ?? '?'}{' '}
            {game.blackElo ? `(${game.blackElo})` : ''}{' '}
            <span className="vk-result">{resultText(game.result)}</span>
          </h1>
          <p className="vk-muted">{[game.event, game.round, date].filter(Boolean).join(' · ')}</p>
        </div>
        <span className="vk-spacer" />
        <button
          type="button"
          aria-pressed={info}
          onClick={() => setInfo(!info)}
          title={t('game.info.title')}
          data-testid="info-button"
        >
          i
        </button>
        <button
          type="button"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ kind: 'more', x: r.left - 180, y: r.bottom + 4 });
          }}
          data-testid="more-actions"
        >
          {t('game.more')}
        </button>
      </header>
      <SnapshotBanner game={game} />
      {info && (
        <InfoPanel
          game={game}
          canEdit={canEditGame}
          save={async (key, value) => {
            await gamesApi.updateMeta(game.id, { [key]: value });
            patchGame({ [key]: value });
          }}
          onMoreOptions={() => setOpen({ kind: 'headers' })}
        />
      )}
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={menu.kind === 'more' ? moreItems : boardItems}
          onClose={() => setMenu(null)}
          testId={menu.kind === 'more' ? 'more-menu' : 'board-menu'}
        />
      )}
      {open?.kind === 'headers' && (
        <HeaderDialog
          game={game}
          tree={tree}
          onClose={() => setOpen(null)}
          onSaved={(fields) => {
            patchGame(fields);
            void refreshGame();
          }}
          refreshMoves={refreshMoves}
        />
      )}
      {open?.kind === 'history' && (
        <HistoryDialog game={game} onClose={() => setOpen(null)} onRestored={onRestored} />
      )}
      {open?.kind === 'copy' && (
        <CopyDialog
          game={game}
          mode={open.mode}
          onClose={() => setOpen(null)}
          onMoved={() => void refreshGame()}
        />
      )}
      {open?.kind === 'modelGames' && modelSave?.kind === 'choose' && (
        <ModelGamesDialog
          targets={modelSave.targets}
          onClose={() => setOpen(null)}
          onChoose={(target) => {
            setOpen(null);
            void saveModelGame(game, saveFor(target), t, openCopy);
          }}
        />
      )}
      {open?.kind === 'send' && (
        <SendPositionDialog game={game} current={current} fen={fen} onClose={() => setOpen(null)} />
      )}
      {open?.kind === 'exercise' && (
        <ExerciseDialog
          gameId={game.id}
          nodeId={open.nodeId}
          fen={open.fen}
          engines={engines}
          activeEngineIds={activeEngineIds}
          canCreateCollection
          onClose={() => setOpen(null)}
        />
      )}
      {open?.kind === 'selfReview' && <SelfReviewDialog game={game} onClose={() => setOpen(null)} />}
      {open?.kind === 'share' && (
        <ShareDialog game={game} fen={fen} picture={picture} onClose={() => setOpen(null)} />
      )}
      {open?.kind === 'delete' && (
        <ConfirmDialog
          title={t('game.deleteTitle')}
          text={t('game.deleteBody')}
          action={t('game.deleteOk')}
          danger
          onClose={() => setOpen(null)}
          onConfirm={async () => {
            try {
              await gamesApi.delete(game.id);
              setOpen(null);
              navigate(game.databaseId ? `/collections/${String(game.databaseId)}` : '/');
            } catch (e) {
              showNotice({ kind: 'error', text: e instanceof Error ? e.message : String(e) });
            }
          }}
        />
      )}
    </>
  );
}
