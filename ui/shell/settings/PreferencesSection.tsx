import type { ReactNode } from 'react';
import { usePrefs } from '../../core/PrefsProvider';
import { useT } from '../../core/i18n';
import { LanguagePicker } from '../auth/LanguagePicker';
import { ACCENT_PALETTES, BOARD_THEMES, FIGURINE_SETS, PIECE_SETS, type Prefs } from '../../core/prefs';

function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="vk-row">
      <span>
        <strong>{label}</strong>
        {hint && <span className="vk-hint">{hint}</span>}
      </span>
      {children}
    </label>
  );
}

function Choice<K extends keyof Prefs>({
  field,
  options,
}: {
  field: K;
  options: { value: string; label: string }[];
}) {
  const { prefs, setPrefs } = usePrefs();
  return (
    <select
      value={String(prefs[field])}
      data-testid={`pref-${field}`}
      onChange={(e) => setPrefs({ [field]: e.target.value } as Partial<Prefs>)}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function Switch({
  field,
}: {
  field: 'textAutocorrect' | 'showEvals' | 'engineEvalBar' | 'safeDelete' | 'showBoardGlyphs';
}) {
  const { prefs, setPrefs } = usePrefs();
  return (
    <input
      type="checkbox"
      role="switch"
      data-testid={`pref-${field}`}
      checked={prefs[field]}
      onChange={(e) => setPrefs({ [field]: e.target.checked })}
    />
  );
}

export function PreferencesSection() {
  const t = useT();
  const { prefs, loaded } = usePrefs();
  const opts = (values: readonly string[], prefix: string) =>
    values.map((v) => ({ value: v, label: t(`${prefix}${v}`) }));
  return (
    <div className="vk-panel" aria-busy={!loaded}>
      <div className="vk-row">
        <strong>{t('settings.language')}</strong>
        <LanguagePicker testId="pref-language" />
      </div>
      <Row label={t('prefs.themeMode')}>
        <Choice field="theme" options={opts(['light', 'dark', 'system'], 'prefs.mode_')} />
      </Row>
      <Row label={t('prefs.palette')}>
        <Choice field="colorPalette" options={opts(Object.keys(ACCENT_PALETTES), 'prefs.theme_')} />
      </Row>
      <Row label={t('prefs.boardTheme')}>
        <Choice field="boardTheme" options={opts(Object.keys(BOARD_THEMES), 'prefs.theme_')} />
      </Row>
      <Row label={t('prefs.pieceSet')}>
        <Choice field="pieceSet" options={opts(PIECE_SETS, 'prefs.pieces_')} />
      </Row>
      <Row label={t('prefs.notation')}>
        <Choice field="notation" options={opts(['san', 'figurine'], 'prefs.notation_')} />
      </Row>
      {prefs.notation === 'figurine' && (
        <Row label={t('prefs.figurineSet')}>
          <Choice field="figurineSet" options={opts(FIGURINE_SETS, 'prefs.figurines_')} />
        </Row>
      )}
      <Row label={t('prefs.showEvals')}>
        <Switch field="showEvals" />
      </Row>
      <Row label={t('prefs.engineEvalBar')}>
        <Switch field="engineEvalBar" />
      </Row>
      <Row label={t('prefs.showBoardGlyphs')}>
        <Switch field="showBoardGlyphs" />
      </Row>
      <Row label={t('prefs.safeDelete')} hint={t('prefs.safeDeleteHint')}>
        <Switch field="safeDelete" />
      </Row>
      <Row label={t('nativeMenu.autocorrect')} hint={t('prefs.autocorrectHint')}>
        <Switch field="textAutocorrect" />
      </Row>
    </div>
  );
}
