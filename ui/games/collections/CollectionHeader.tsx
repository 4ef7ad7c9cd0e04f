// The head of a collection's page: its name and number of games, the new-game button, the Tools
// menu and the hidden file field the menu's import opens.
import { useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import type { Collection } from '../../core/api/collections';
import { useT } from '../../core/i18n';
import { keepsCopyHere } from '../../core/sync/states';
import { syncAvailable } from '../../core/sync/sync';
import { notify } from '../../core/notices';
import { errorText } from '../../kit/errorText';
import { MenuButton, type MenuItem } from '../../kit/Menu';
import { CheckRepertoireBox, checkRepertoireChosen } from '../import/checkRepertoire';
import { showImportHistory, uploadPgn } from '../import/importFlow';
import { IMPORT_EXTENSIONS } from '../import/rules';
import type { ToolKind } from './CollectionOverlays';
import { exportCollection } from './exportPgn';
import { lessonsRoute } from '../../lessons/lessonTimeline';
import { exerciseTestRoute } from './rules';

export function CollectionHeader({
  id,
  collection,
  total,
  editor,
  admin,
  openTool,
}: {
  id: string;
  collection: Collection;
  total: number;
  editor: boolean;
  admin: boolean;
  openTool: (kind: ToolKind) => void;
}) {
  const t = useT();
  const fileInput = useRef<HTMLInputElement>(null);
  const tool = (kind: ToolKind) => () => openTool(kind);
  const navigate = useNavigate();
  // Exercise collections are taken as a test in their drill: every exercise, solutions at the end.
  const testRoute = exerciseTestRoute(collection, id);
  const toolItems: (MenuItem | false)[] = [
    !!testRoute && {
      label: t('collections.takeTest'),
      onClick: () => navigate(testRoute),
      testId: 'tool-test',
    },
    { label: t('collections.tools.import'), heading: true },
    editor && {
      label: t('collections.importFile'),
      onClick: () => fileInput.current?.click(),
      testId: 'tool-import-file',
    },
    editor && { label: t('collections.pastePgn'), onClick: tool('paste'), testId: 'tool-paste' },
    editor && { label: t('online.fromLichess'), onClick: tool('lichess'), testId: 'tool-lichess' },
    editor && { label: t('online.fromChesscom'), onClick: tool('chesscom'), testId: 'tool-chesscom' },
    { label: t('import.historyTitle'), onClick: () => showImportHistory(id), testId: 'tool-history' },
    { label: t('collections.tools.export'), heading: true },
    {
      label: t('collections.exportPgn'),
      onClick: () => void exportCollection(collection),
      testId: 'tool-export',
    },
    { label: t('collections.treeView'), onClick: tool('tree'), testId: 'tool-tree' },
    editor && { label: t('collections.tools.organization'), heading: true },
    editor && { label: t('collections.sortTitle'), onClick: tool('sort'), testId: 'tool-sort' },
    editor && { label: t('collections.splitEvent'), onClick: tool('splitEvent') },
    editor && { label: t('collections.splitAnnotations'), onClick: tool('splitAnnotations') },
    editor && { label: t('collections.tools.gameData'), heading: true },
    editor && { label: t('collections.ecoTitle'), onClick: tool('eco'), testId: 'tool-eco' },
    editor && { label: t('collections.normalizeTitle'), onClick: tool('normalize') },
    editor && { label: t('collections.tools.maintenance'), heading: true },
    editor && { label: t('collections.dupTitle'), onClick: tool('duplicates'), testId: 'tool-duplicates' },
    editor && { label: t('collections.rebuildTitle'), onClick: tool('rebuild') },
    { label: t('collections.tools.administration'), heading: true },
    { label: t('collections.editMenu'), onClick: tool('edit') },
    admin && { label: t('collections.shareTitle'), onClick: tool('share') },
    keepsCopyHere(collection) && { label: t('collections.delete'), onClick: tool('deleteCollection') },
  ];
  return (
    <header className="vk-row vk-page-head">
      <h1>{collection.name}</h1>
      <span className="vk-muted" data-testid="games-total">
        {t('collections.games', { count: total })}
      </span>
      <span className="vk-spacer" />
      {testRoute ? (
        <button
          type="button"
          title={t('collections.testTitle')}
          onClick={() => navigate(testRoute)}
          data-testid="collection-test"
        >
          {t('collections.test')}
        </button>
      ) : null}
      {collection.uses?.includes('lesson') ? (
        <button
          type="button"
          onClick={() => navigate(lessonsRoute(id, collection.syncId))}
          data-testid="collection-lessons"
        >
          {t('lesson.listTitle')}
        </button>
      ) : null}
      {syncAvailable() && !id.includes(':') ? (
        <button type="button" onClick={tool('cloud')} data-testid="collection-cloud-open">
          {t('cloudCol.button')}
        </button>
      ) : null}
      {editor ? (
        <button type="button" onClick={tool('newGame')}>
          {t('collections.newGame')}
        </button>
      ) : null}
      {editor ? <CheckRepertoireBox /> : null}
      <MenuButton label={t('collections.tools.title')} items={toolItems} testId="tools-menu" />
      <input
        ref={fileInput}
        type="file"
        hidden
        accept={IMPORT_EXTENSIONS.join(',')}
        data-testid="import-file-input"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file)
            uploadPgn({
              collectionId: id,
              file,
              fileName: file.name,
              checkRepertoire: checkRepertoireChosen(),
            }).catch((err) => notify.error(errorText(err)));
        }}
      />
    </header>
  );
}
