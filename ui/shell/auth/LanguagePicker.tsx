import { usePrefs } from '../../core/PrefsProvider';
import { LANGUAGES, setLanguage, useLanguage, useT } from '../../core/i18n';

// Choosing a language switches the interface and sets it in the preferences.
export function LanguagePicker({ testId = 'language-picker' }: { testId?: string }) {
  const t = useT();
  const language = useLanguage();
  const { setPrefs } = usePrefs();
  return (
    <label className="vk-lang">
      <span className="vk-visually-hidden">{t('settings.language')}</span>
      <select
        value={language}
        data-testid={testId}
        onChange={(e) => {
          setLanguage(e.target.value);
          setPrefs({ language: e.target.value });
        }}
      >
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {l.name}
          </option>
        ))}
      </select>
    </label>
  );
}
