// "Edit game headers": every header at once, clocks into comments, and saving the headers on a copy.
import { useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { gamesApi } from '../../../core/api/index';
import { clockAsText, type GameRecord } from '../../../core/chess';
import { useT } from '../../../core/i18n';
import { showNotice } from '../../../core/notices';
import { validClock } from '../../../notation/format';
import { mainLine, type TreeIndex } from '../../../notation/tree';
import { ConfirmDialog, Dialog } from '../../../kit/Dialog';
import { readGameDate } from '../gameDate';
import { RESULTS, SPEEDS, headerFields, headerForm, type HeaderForm } from './headerFields';

export function HeaderDialog({
  game,
  tree,
  onClose,
  onSaved,
  refreshMoves,
}: {
  game: GameRecord;
  tree: TreeIndex;
  onClose: () => void;
  onSaved: (fields: Record<string, unknown>) => void;
  refreshMoves: () => Promise<void>;
}) {
  const t = useT();
  const navigate = useNavigate();
  const [form, setForm] = useState<HeaderForm>(() => headerForm(game));
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [converting, setConverting] = useState(false);
  const dateInvalid = readGameDate(form.gameDate) === null;
  const set = (key: keyof HeaderForm) => (e: { target: { value: string } }) =>
    setForm({ ...form, [key]: e.target.value });

  // Clocked moves, the main line's first: the sample of the conversion is the first of them.
  const clocked = useMemo(() => {
    const line = mainLine(tree);
    const rest = [...tree.byId.values()].filter((n) => !n.isMainLine);
    return [...line, ...rest].filter((n) => validClock(n.cbAnnotations?.clk));
  }, [tree]);

  const save = async (asCopy: boolean) => {
    const answer = headerFields(form);
    if ('error' in answer)
      return setError(t(answer.error === 'date' ? 'game.forms.dateInvalid' : 'game.headers.eloInvalid'));
    setBusy(true);
    setError('');
    try {
      if (asCopy) {
        if (!game.databaseId) return setError(t('game.saveAsNoCollection'));
        const copy = await gamesApi.copyTo(game.id, String(game.databaseId));
        if (!copy.gameId) throw new Error(t('game.copyToModelFailed'));
        await gamesApi.updateMeta(copy.gameId, answer.fields);
        onClose();
        navigate(`/games/${copy.gameId}`);
      } else {
        await gamesApi.updateMeta(game.id, answer.fields);
        onSaved(answer.fields);
        onClose();
      }
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  const convert = async () => {
    setConverting(false);
    try {
      const answer = await gamesApi.clocksToText(game.id, t('game.clockWhite'), t('game.clockBlack'));
      showNotice({ kind: 'success', text: t('game.clocksToTextDone', { count: answer.converted }) });
      await refreshMoves();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  const field = (key: keyof HeaderForm, labelKey: string, extra: Record<string, unknown> = {}) => (
    <label>
      {t(labelKey)}
      <input value={form[key]} onChange={set(key)} name={key} data-testid={`header-${key}`} {...extra} />
    </label>
  );
  const first = clocked[0];
  const sample = first
    ? clockAsText(first.cbAnnotations!.clk!, first.isWhiteMove ? t('game.clockWhite') : t('game.clockBlack'))
    : '';

  return (
    <Dialog
      title={t('game.editHeadersTitle')}
      onClose={onClose}
      testId="header-dialog"
      wide
      error={error}
      busy={busy}
      confirm={{
        label: t('game.save'),
        action: () => save(false),
        disabled: dateInvalid,
        testId: 'header-save',
      }}
      actions={
        <>
          <button
            type="button"
            disabled={clocked.length === 0}
            title={clocked.length === 0 ? t('game.clocksToTextNone') : undefined}
            onClick={() => setConverting(true)}
            data-testid="clocks-to-text"
          >
            {t('game.clocksToText')}
          </button>
          <button type="button" disabled={busy || dateInvalid} onClick={() => void save(true)}>
            {t('game.saveAsCopy')}
          </button>
        </>
      }
    >
      <div className="vk-form vk-header-grid">
        {field('white', 'game.headers.white')}
        {field('black', 'game.headers.black')}
        {field('whiteElo', 'game.headers.whiteElo', { inputMode: 'numeric' })}
        {field('blackElo', 'game.headers.blackElo', { inputMode: 'numeric' })}
        <label>
          {t('game.headers.result')}
          <select value={form.result} onChange={set('result')} data-testid="header-result">
            <option value="">—</option>
            {RESULTS.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('game.headers.date')}
          <input
            value={form.gameDate}
            onChange={set('gameDate')}
            placeholder={t('game.forms.datePlaceholder')}
            aria-invalid={dateInvalid}
            data-testid="header-gameDate"
          />
          <span className={dateInvalid ? 'vk-error' : 'vk-hint'}>
            {t(dateInvalid ? 'game.forms.dateInvalid' : 'game.forms.dateHint')}
          </span>
        </label>
        {field('event', 'game.headers.event')}
        {field('site', 'game.headers.site')}
        {field('round', 'game.headers.round')}
        {field('annotator', 'game.headers.annotator')}
        {field('eco', 'game.headers.eco', { maxLength: 3 })}
        {field('opening', 'game.headers.opening')}
        {field('variation', 'game.headers.variation')}
        {field('timeControl', 'game.headers.timeControl', { placeholder: '40/90+30, 5+3, ...' })}
        <label>
          {t('game.headers.speed')}
          <select value={form.gameType} onChange={set('gameType')} data-testid="header-gameType">
            <option value="">—</option>
            {SPEEDS.map((s) => (
              <option key={s} value={s}>
                {t(`game.speed.${s}`)}
              </option>
            ))}
          </select>
        </label>
      </div>
      {converting && (
        <ConfirmDialog
          title={t('game.clocksToText')}
          text={t('game.clocksToTextConfirm', { count: clocked.length, sample })}
          action={t('game.clocksToTextConvert')}
          onClose={() => setConverting(false)}
          onConfirm={() => void convert()}
        />
      )}
    </Dialog>
  );
}
