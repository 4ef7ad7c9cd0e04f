// The open row of an engine in the settings: its options and how long it thinks. Built-in and
// server engines keep them in the preference engineTuning; engines of this computer on the server.
import { useState } from 'react';
import { enginesApi } from '../../core/api/engines';
import { useT } from '../../core/i18n';
import { usePrefs } from '../../core/PrefsProvider';
import type { EngineEntry, EngineTuning } from '../../engines/host/catalogue';
import type { EngineOption, LimitKind, SearchLimit } from '../../engines/host/uci';
import { limitOfKind, optionLabel, visibleOptions } from '../../engines/settingsRules';

const LIMIT_KINDS: LimitKind[] = ['infinite', 'depth', 'movetime', 'nodes'];

export function EngineRowSettings({ engine, onSaved }: { engine: EngineEntry; onSaved(): void }) {
  const t = useT();
  const { prefs, setPrefs } = usePrefs();
  const [showAll, setShowAll] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const external = engine.kind === 'external';
  const options = visibleOptions(engine.options, engine.kind);
  const shown = showAll ? options : options.slice(0, 4);

  const save = async (fields: { values?: Record<string, unknown>; limit?: SearchLimit }) => {
    if (engine.kind === 'wasm' || engine.kind === 'server') {
      const tuning = prefs.engineTuning as EngineTuning;
      const own = tuning[engine.id] ?? {};
      setPrefs({
        engineTuning: { ...tuning, [engine.id]: { values: own.values ?? {}, limit: own.limit, ...fields } },
      });
      return;
    }
    try {
      await enginesApi.update(engine.id.replace(/^local:/, ''), fields);
      setError(null);
      onSaved();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  const setValue = (name: string, value: unknown) =>
    void save({ values: { ...engine.values, [name]: value } });

  return (
    <div className="vk-engine-row-settings" data-testid={`engine-row-settings-${engine.id}`}>
      {external && (
        <p>{t('engines.settings.externalNote', { host: engine.host ?? t('engines.where.external') })}</p>
      )}
      {options.length === 0 && <p className="vk-muted">{t('engines.settings.noOptions')}</p>}
      {shown.map((option) => (
        <OptionControl
          key={option.name}
          option={option}
          value={engine.values[option.name]}
          disabled={external}
          onChange={(v) => setValue(option.name, v)}
        />
      ))}
      {options.length > 4 && (
        <button type="button" onClick={() => setShowAll(!showAll)}>
          {showAll
            ? t('engines.settings.showFewer')
            : t('engines.settings.showMore', { count: options.length - 4 })}
        </button>
      )}
      <label>
        {t('engines.settings.limit')}{' '}
        <select
          value={engine.limit.kind}
          disabled={external}
          data-testid="engine-limit-kind"
          onChange={(e) => void save({ limit: limitOfKind(e.target.value as LimitKind) })}
        >
          {LIMIT_KINDS.map((kind) => (
            <option key={kind} value={kind}>
              {t(`engines.settings.limitKind.${kind}`)}
            </option>
          ))}
        </select>
      </label>
      {engine.limit.kind !== 'infinite' && (
        <input
          type="number"
          min={1}
          disabled={external}
          data-testid="engine-limit-value"
          value={engine.limit.value ?? limitOfKind(engine.limit.kind).value}
          onChange={(e) => {
            const value = Math.round(Number(e.target.value));
            if (value >= 1) void save({ limit: { kind: engine.limit.kind, value } });
          }}
        />
      )}
      {error && (
        <p className="vk-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function OptionControl(props: {
  option: EngineOption;
  value: unknown;
  disabled: boolean;
  onChange(v: unknown): void;
}) {
  const { option, value, disabled, onChange } = props;
  const t = useT();
  const text = optionLabel(option.name, t);
  // The engine's own name stays beside the label: it is what the engine's documentation calls it.
  const label = (
    <span data-testid="engine-option-label">
      {text}
      {text !== option.name && (
        <>
          {' '}
          <code className="vk-muted">{option.name}</code>
        </>
      )}
    </span>
  );
  if (option.type === 'check') {
    const checked = value === undefined ? option.default === 'true' : value === true || value === 'true';
    return (
      <label>
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
        />{' '}
        {label}
      </label>
    );
  }
  if (option.type === 'combo')
    return (
      <label>
        {label}{' '}
        <select
          value={String(value ?? option.default ?? '')}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
        >
          {(option.vars ?? []).map((v) => (
            <option key={v} value={v}>
              {v}
            </option>
          ))}
        </select>
      </label>
    );
  if (option.type === 'spin') {
    const fallback = Number(option.default ?? option.min ?? 0);
    return (
      <label>
        {label}{' '}
        <input
          type="number"
          min={option.min}
          max={option.max}
          disabled={disabled}
          value={Number(value ?? fallback)}
          onChange={(e) => onChange(Number(e.target.value))}
        />
        {option.max !== undefined && ` ${option.min ?? 0}–${option.max}`}
      </label>
    );
  }
  return (
    <label>
      {label}{' '}
      <input
        value={String(value ?? option.default ?? '')}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}
