import { useState, type ReactNode } from 'react';
import { usePrefs } from '../../core/PrefsProvider';
import { useT } from '../../core/i18n';
import { LanguagePicker } from '../auth/LanguagePicker';
import {
  ACCENT_PALETTES,
  BOARD_THEMES,
  FIGURINE_SETS,
  MOVE_COLOR_KEYS,
  PIECE_SETS,
  type Prefs,
} from '../../core/prefs';
import { COMMENT_SIZES, offeredViewsAfter, repMoveDepthFrom } from './prefsRules';
import { addFollowedName, MAX_NAME_CHARS, type NameRefusal } from '../../live/follow';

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
  field:
    'textAutocorrect' | 'showEvals' | 'engineEvalBar' | 'safeDelete' | 'showBoardGlyphs' | 'clockSideLetter';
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

// One colour per depth of the notation; empty follows the theme.
function MoveColours() {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const setColour = (key: (typeof MOVE_COLOR_KEYS)[number], value: string) =>
    setPrefs({ moveColors: { ...prefs.moveColors, [key]: value } });
  return (
    <>
      {MOVE_COLOR_KEYS.map((key) => {
        const chosen = prefs.moveColors[key];
        return (
          <div className="vk-row" key={key}>
            <span>{t(`prefs.moveColor_${key}`)}</span>
            <span className="vk-colour-pick">
              <input
                type="color"
                aria-label={t(`prefs.moveColor_${key}`)}
                data-testid={`pref-moveColor-${key}`}
                className={chosen ? undefined : 'vk-faint'}
                value={chosen || '#808080'}
                onChange={(e) => setColour(key, e.target.value.toLowerCase())}
              />
              <button
                type="button"
                data-testid={`pref-moveColor-${key}-theme`}
                aria-pressed={!chosen}
                disabled={!chosen}
                onClick={() => setColour(key, '')}
              >
                {t('prefs.moveColorTheme')}
              </button>
            </span>
          </div>
        );
      })}
    </>
  );
}

// A whole number from 1 to 50; anything else is refused with a line of text and saves nothing.
function RepertoireDepth() {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const [text, setText] = useState(String(prefs.repMoveDepth));
  const depth = repMoveDepthFrom(text);
  return (
    <div className="vk-row">
      <label htmlFor="pref-repMoveDepth">
        <strong>{t('prefs.repMoveDepth')}</strong>
        <span className="vk-hint">{t('prefs.repMoveDepthHint')}</span>
        {depth === null && (
          <span className="vk-error" role="alert" data-testid="pref-repMoveDepth-error">
            {t('prefs.repMoveDepthInvalid')}
          </span>
        )}
      </label>
      <input
        id="pref-repMoveDepth"
        type="number"
        min={1}
        max={50}
        step={1}
        inputMode="numeric"
        className={depth === null ? 'vk-invalid' : undefined}
        data-testid="pref-repMoveDepth"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const next = repMoveDepthFrom(e.target.value);
          if (next !== null && next !== prefs.repMoveDepth) setPrefs({ repMoveDepth: next });
        }}
      />
    </div>
  );
}

function CollectionViews() {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  return (
    <span className="vk-colour-pick">
      {(['cards', 'compact'] as const).map((view) => {
        const on = prefs.collectionViews.includes(view);
        return (
          <label key={view}>
            <input
              type="checkbox"
              data-testid={`pref-collectionViews-${view}`}
              checked={on}
              // The last layout offered cannot be taken away.
              disabled={on && prefs.collectionViews.length === 1}
              onChange={(e) =>
                setPrefs({
                  collectionViews: offeredViewsAfter(prefs.collectionViews, view, e.target.checked),
                })
              }
            />
            {t(`collections.view_${view}`)}
          </label>
        );
      })}
    </span>
  );
}

// Players followed by name only (live games): a list of names, each at most 80 characters.
function FollowedNames() {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const [text, setText] = useState('');
  const [refused, setRefused] = useState<NameRefusal | null>(null);
  const add = () => {
    const result = addFollowedName(prefs.directePlayers, text);
    if ('refused' in result) {
      setRefused(result.refused);
      return;
    }
    setPrefs({ directePlayers: result.names });
    setText('');
    setRefused(null);
  };
  return (
    <div className="vk-row" data-testid="pref-directePlayers">
      <span>
        <strong>{t('directe.followedByTextTitle')}</strong>
        <span className="vk-hint">{t('directe.followedByText')}</span>
        {refused && refused !== 'empty' && (
          <span className="vk-error" role="alert">
            {t(refused === 'tooLong' ? 'directe.nameTooLong' : 'directe.nameDuplicate')}
          </span>
        )}
      </span>
      <span>
        {prefs.directePlayers.length === 0 && <span className="vk-hint">{t('directe.noNames')}</span>}
        <ul className="vk-plain-list">
          {prefs.directePlayers.map((name) => (
            <li key={name}>
              {name}{' '}
              <button
                type="button"
                aria-label={`${t('directe.removeName')}: ${name}`}
                onClick={() => setPrefs({ directePlayers: prefs.directePlayers.filter((n) => n !== name) })}
              >
                {t('directe.removeName')}
              </button>
            </li>
          ))}
        </ul>
        <input
          type="text"
          value={text}
          maxLength={MAX_NAME_CHARS + 20}
          aria-label={t('directe.followedByTextTitle')}
          data-testid="pref-directePlayers-input"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />{' '}
        <button type="button" data-testid="pref-directePlayers-add" onClick={add}>
          {t('directe.addName')}
        </button>
      </span>
    </div>
  );
}

export function PreferencesSection() {
  const t = useT();
  const { prefs, setPrefs, loaded } = usePrefs();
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
      <h2>{t('prefs.notationSection')}</h2>
      <Row label={t('prefs.commentTextSize')}>
        <select
          value={String(prefs.commentTextSize)}
          data-testid="pref-commentTextSize"
          onChange={(e) => setPrefs({ commentTextSize: Number(e.target.value) })}
        >
          {COMMENT_SIZES.map((size) => (
            <option key={size} value={size}>
              {t('prefs.commentTextSizeValue', { size })}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t('prefs.clockDisplay')}>
        <Choice field="clockDisplay" options={opts(['hms', 'spent', 'minutes'], 'prefs.clock_')} />
      </Row>
      <Row
        label={t('prefs.clockSideLetter')}
        hint={t('prefs.clockSideLetterHint', { white: t('game.clockWhite'), black: t('game.clockBlack') })}
      >
        <Switch field="clockSideLetter" />
      </Row>
      <div className="vk-row">
        <span>
          <strong>{t('prefs.moveColors')}</strong>
          <span className="vk-hint">{t('prefs.moveColorsHint')}</span>
        </span>
      </div>
      <MoveColours />
      <Row label={t('prefs.showEvals')}>
        <Switch field="showEvals" />
      </Row>
      <h2>{t('prefs.collectionsSection')}</h2>
      <div className="vk-row">
        <span>
          <strong>{t('prefs.collectionViews')}</strong>
          <span className="vk-hint">{t('prefs.collectionViewsHint')}</span>
        </span>
        <CollectionViews />
      </div>
      {/* Starts afresh once the stored record has been read. */}
      <RepertoireDepth key={String(loaded)} />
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
      <h2>{t('nav.menu.followedPlayers')}</h2>
      <FollowedNames />
    </div>
  );
}
