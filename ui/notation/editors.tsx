// The editors of one move: its comment, the game's starting comment, its clock time, and the
// colour of a comment.
import { useState } from 'react';
import type { NodeRecord } from '../core/chess';
import { useT } from '../core/i18n';
import { hms } from './format';
import { readClockText } from './clockInput';
import { Dialog, modKey } from '../kit/Dialog';
import { PopupMenu } from '../kit/Menu';

const coarse = () => typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
const trimmedOrNull = (text: string) => (text.trim() ? text.trim() : null);

export function CommentDialog({
  node,
  label,
  onSave,
  onClose,
}: {
  node: NodeRecord;
  label: string;
  onSave: (fields: { commentBefore: string | null; commentAfter: string | null }) => Promise<void>;
  onClose: () => void;
}) {
  const t = useT();
  const [texts, setTexts] = useState({ before: node.commentBefore ?? '', after: node.commentAfter ?? '' });
  const [slot, setSlot] = useState<'before' | 'after'>(
    node.commentBefore && !node.commentAfter ? 'before' : 'after',
  );
  const [error, setError] = useState('');
  const save = async () => {
    try {
      await onSave({ commentBefore: trimmedOrNull(texts.before), commentAfter: trimmedOrNull(texts.after) });
      onClose();
    } catch {
      setError(t('game.annotation.saveError'));
    }
  };
  return (
    <Dialog
      title={`${t('game.annotation.dialogTitle')} ${label}`}
      onClose={onClose}
      testId="comment-dialog"
      confirm={{ label: t('game.save'), action: save }}
      actions={
        !coarse() && <span className="vk-hint">{t('game.annotation.dialogHint', { mod: modKey() })}</span>
      }
    >
      <div className="vk-segmented" role="tablist">
        {(['after', 'before'] as const).map((s) => (
          <button
            key={s}
            type="button"
            role="tab"
            aria-selected={slot === s}
            onClick={() => setSlot(s)}
            data-testid={`comment-${s}`}
          >
            {t(s === 'after' ? 'game.annotation.posAfter' : 'game.annotation.posBefore')}
            {texts[s].trim() ? ' •' : ''}
          </button>
        ))}
      </div>
      <textarea
        key={slot}
        rows={5}
        value={texts[slot]}
        onChange={(e) => setTexts({ ...texts, [slot]: e.target.value })}
        data-testid="comment-text"
      />
      {error && <p className="vk-error">{error}</p>}
    </Dialog>
  );
}

export function StartCommentDialog({
  text,
  onSave,
  onClose,
}: {
  text: string | null;
  onSave: (text: string | null) => Promise<void>;
  onClose: () => void;
}) {
  const t = useT();
  const [value, setValue] = useState(text ?? '');
  const [error, setError] = useState('');
  const save = async (next: string | null) => {
    try {
      await onSave(next);
      onClose();
    } catch {
      setError(t('game.annotation.saveError'));
    }
  };
  return (
    <Dialog
      title={t('game.annotation.startTitle')}
      onClose={onClose}
      testId="start-comment-dialog"
      confirm={{ label: t('game.save'), action: () => save(trimmedOrNull(value)) }}
      actions={
        text && (
          <button type="button" className="vk-danger" onClick={() => save(null)}>
            {t('game.delete')}
          </button>
        )
      }
    >
      <textarea rows={5} value={value} onChange={(e) => setValue(e.target.value)} />
      {error && <p className="vk-error">{error}</p>}
    </Dialog>
  );
}

export function ClockDialog({
  node,
  label,
  next,
  onSave,
  onNext,
  onClose,
}: {
  node: NodeRecord;
  label: string;
  /** The move after this one (the main line's), whose clock the Next button edits after saving. */
  next: NodeRecord | undefined;
  onSave: (clk: number | null) => Promise<void>;
  onNext: (next: NodeRecord) => void;
  onClose: () => void;
}) {
  const t = useT();
  const had = typeof node.cbAnnotations?.clk === 'number' ? node.cbAnnotations.clk : null;
  const [text, setText] = useState(had === null ? '' : hms(had));
  const [error, setError] = useState('');
  const seconds = text.trim() ? readClockText(text) : null;
  const invalid = text.trim() !== '' && seconds === null;
  // Empty removes the time, an unchanged value only closes.
  const save = async (after: () => void) => {
    if (invalid) return;
    try {
      if (!text.trim()) {
        if (had !== null) await onSave(null);
      } else if (seconds !== had) await onSave(seconds);
      after();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <Dialog
      title={`${t(had === null ? 'game.clockEdit.addTitle' : 'game.clockEdit.editTitle')} ${label}`}
      onClose={onClose}
      onSubmit={() => save(onClose)}
      testId="clock-dialog"
      actions={
        <>
          {had !== null && (
            <button
              type="button"
              onClick={() => onSave(null).then(onClose, (e: Error) => setError(e.message))}
            >
              {t('game.clockEdit.remove')}
            </button>
          )}
          {next && (
            <button type="button" disabled={invalid} onClick={() => save(() => onNext(next))}>
              {t('game.clockEdit.next')}
            </button>
          )}
          <button type="button" className="vk-primary" disabled={invalid} onClick={() => save(onClose)}>
            {t('game.save')}
          </button>
        </>
      }
    >
      <p className="vk-hint">
        {t(node.isWhiteMove ? 'game.clockEdit.hintWhite' : 'game.clockEdit.hintBlack')}
      </p>
      <div className="vk-inline">
        <input
          value={text}
          onChange={(e) => setText(e.target.value)}
          aria-invalid={invalid}
          className={invalid ? 'vk-invalid' : ''}
          data-testid="clock-input"
        />
        {seconds !== null && <span data-testid="clock-reading">= {hms(seconds, true)}</span>}
      </div>
      <p className={invalid ? 'vk-error' : 'vk-hint'}>
        {t(invalid ? 'game.clockEdit.invalid' : 'game.clockEdit.format')}
      </p>
      {error && <p className="vk-error">{error}</p>}
    </Dialog>
  );
}

export const COMMENT_COLOURS = [
  ['red', '#ef4444'],
  ['orange', '#f59e0b'],
  ['green', '#22c55e'],
  ['blue', '#3b82f6'],
  ['purple', '#a855f7'],
] as const;

export function CommentColourMenu({
  x,
  y,
  current,
  onPick,
  onClose,
}: {
  x: number;
  y: number;
  current: string | undefined;
  onPick: (colour: string | null) => void;
  onClose: () => void;
}) {
  const t = useT();
  return (
    <PopupMenu
      x={x}
      y={y}
      title={t('game.commentColor.title')}
      onClose={onClose}
      testId="comment-colour-menu"
      items={[
        ...COMMENT_COLOURS.map(([name, hex]) => ({
          label: (
            <>
              <span className="vk-dot" style={{ background: hex }} /> {t(`game.commentColor.${name}`)}
            </>
          ),
          checked: current?.toLowerCase() === hex,
          onClick: () => onPick(hex),
          testId: `colour-${name}`,
        })),
        { label: t('game.commentColor.default'), checked: !current, onClick: () => onPick(null) },
      ]}
    />
  );
}
