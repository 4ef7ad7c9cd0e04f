// The game info panel: every header, each one click-to-edit for those who may change the game. Where
// a change goes is the screen's: the game page stores it, the analysis board keeps it on the board.
import { useState, type ReactNode } from 'react';
import { Link } from 'react-router-dom';
import type { GameRecord } from '../../../core/chess';
import { formatDateTime, useT } from '../../../core/i18n';
import { readGameDate, showGameDate } from '../gameDate';
import { RESULTS, SPEEDS, readElo, sourceFileName } from './headerFields';

type Kind = 'text' | 'elo' | 'eco' | 'date';

export function InfoPanel({
  game,
  canEdit,
  save: saveField,
  onMoreOptions,
}: {
  game: GameRecord;
  canEdit: boolean;
  save: (key: string, value: unknown) => Promise<void> | void;
  onMoreOptions?: () => void;
}) {
  const t = useT();
  const [error, setError] = useState('');
  const save = async (key: string, value: unknown) => {
    setError('');
    try {
      await saveField(key, value);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const row = (key: string, labelKey: string, kind: Kind = 'text', link?: ReactNode) => {
    const raw = game[key];
    const shown =
      kind === 'date' ? showGameDate(raw as string) : raw === null || raw === undefined ? '' : String(raw);
    if (!shown && !canEdit && key !== 'white' && key !== 'black') return null;
    return (
      <div className="vk-info-row" key={key}>
        <span className="vk-muted">{t(labelKey)}</span>
        {canEdit ? (
          <EditableValue kind={kind} value={shown} onSave={(v) => save(key, v)} testId={`info-${key}`} />
        ) : (
          <span>{shown}</span>
        )}
        {link}
      </div>
    );
  };
  const fide = (id: unknown) =>
    id ? (
      <a
        href={`https://ratings.fide.com/profile/${String(id)}`}
        target="_blank"
        rel="noreferrer"
        className="vk-link"
      >
        FIDE
      </a>
    ) : null;
  const choice = (key: 'result' | 'gameType', options: readonly string[], labelKey: string) => (
    <div className="vk-info-row" key={key}>
      <span className="vk-muted">{t(labelKey)}</span>
      {canEdit ? (
        <span className="vk-choice">
          {options.map((o) => (
            <button
              key={o}
              type="button"
              aria-pressed={game[key] === o}
              onClick={() => game[key] !== o && void save(key, o)}
            >
              {key === 'gameType' ? t(`game.speed.${o}`) : o}
            </button>
          ))}
        </span>
      ) : (
        <span>
          {key === 'gameType' && game[key] ? t(`game.speed.${String(game[key])}`) : String(game[key] ?? '')}
        </span>
      )}
    </div>
  );
  return (
    <section className="vk-panel vk-info" data-testid="info-panel">
      {row('white', 'game.headers.white', 'text', fide(game.whiteFideId))}
      {row('whiteElo', 'game.headers.whiteElo', 'elo')}
      {row('black', 'game.headers.black', 'text', fide(game.blackFideId))}
      {row('blackElo', 'game.headers.blackElo', 'elo')}
      {choice('result', RESULTS, 'game.headers.result')}
      {row('event', 'game.headers.event')}
      {row('round', 'game.headers.round')}
      {row('site', 'game.headers.site')}
      {row('gameDate', 'game.headers.date', 'date')}
      {choice('gameType', SPEEDS, 'game.headers.speed')}
      {row('timeControl', 'game.headers.timeControl')}
      {row('eco', 'game.headers.eco', 'eco')}
      {row('opening', 'game.headers.opening')}
      {row('variation', 'game.headers.variation')}
      {row('annotator', 'game.headers.annotator')}
      {game.databaseId ? (
        <div className="vk-info-row">
          <span className="vk-muted">{t('game.info.collection')}</span>
          <Link to={`/collections/${String(game.databaseId)}`}>
            {String(game.databaseName ?? game.databaseId)}
          </Link>
        </div>
      ) : null}
      {game.sourceFile ? (
        <div className="vk-info-row">
          <span className="vk-muted">{t('game.info.source')}</span>
          <span>
            {sourceFileName(game.sourceFile as string)}
            {game.importedAt ? ` · ${formatDateTime(new Date(String(game.importedAt)))}` : ''}
          </span>
        </div>
      ) : null}
      {error && <p className="vk-error">{error}</p>}
      {canEdit && (
        <footer className="vk-actions">
          <span className="vk-hint">{t('game.clickFieldToEdit')}</span>
          {onMoreOptions && (
            <button type="button" className="vk-link" onClick={onMoreOptions}>
              {t('game.moreHeaderOptions')}
            </button>
          )}
        </footer>
      )}
    </section>
  );
}

function EditableValue({
  kind,
  value,
  onSave,
  testId,
}: {
  kind: Kind;
  value: string;
  onSave: (v: unknown) => void;
  testId: string;
}) {
  const t = useT();
  const [editing, setEditing] = useState<string | null>(null);
  if (editing === null)
    return (
      <button type="button" className="vk-editable" onClick={() => setEditing(value)} data-testid={testId}>
        {value || '—'}
      </button>
    );
  // Enter or leaving saves; a value that did not change is not sent; a bad one is not saved.
  const finish = () => {
    const text = editing.trim();
    setEditing(null);
    if (text === value) return;
    if (kind === 'elo') {
      const elo = readElo(text);
      if (elo !== undefined) onSave(elo);
    } else if (kind === 'date') {
      const date = readGameDate(text);
      if (date !== null) onSave(date || null);
    } else if (kind === 'eco') onSave(text.toUpperCase().slice(0, 3) || null);
    else onSave(text.slice(0, 200) || null);
  };
  return (
    <input
      autoFocus
      value={editing}
      maxLength={kind === 'eco' ? 3 : kind === 'elo' ? 4 : 200}
      placeholder={kind === 'date' ? t('game.forms.datePlaceholder') : undefined}
      onChange={(e) => setEditing(kind === 'elo' ? e.target.value.replace(/\D/g, '') : e.target.value)}
      onBlur={finish}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish();
        if (e.key === 'Escape') {
          e.stopPropagation();
          setEditing(null);
        }
      }}
      data-testid={`${testId}-input`}
    />
  );
}
