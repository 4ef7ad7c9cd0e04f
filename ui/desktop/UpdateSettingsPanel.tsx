// The updates panel in the connection settings (inside the host only).
import { useEffect, useState } from 'react';
import { formatDateTime, useT } from '../core/i18n';
import { writeKey } from '../core/storage';
import { hasHost, invoke } from '../core/host';
import { CHECK_UPDATE_EVENT, UPDATE_CHECKED_EVENT, autoUpdateOn, lastCheck } from './updateChecker';

export function UpdateSettingsPanel() {
  const t = useT();
  const [version, setVersion] = useState('');
  const [auto, setAuto] = useState(autoUpdateOn);
  const [record, setRecord] = useState(lastCheck);

  useEffect(() => {
    invoke<string>('plugin:app|version').then(setVersion, () => setVersion(''));
    const reread = () => setRecord(lastCheck());
    window.addEventListener(UPDATE_CHECKED_EVENT, reread);
    return () => window.removeEventListener(UPDATE_CHECKED_EVENT, reread);
  }, []);

  if (!hasHost()) return null;
  const last = record
    ? `${t('desktopUpdate.lastCheck', { when: formatDateTime(new Date(record.at)) })} · ${
        record.latest ? t('desktopUpdate.lastFound', { version: record.latest }) : t('desktopUpdate.lastNone')
      }`
    : t('desktopUpdate.neverChecked');

  return (
    <section className="vk-panel" data-testid="update-panel">
      <h3>{t('desktopUpdate.title')}</h3>
      <p className="vk-muted">{t('desktopUpdate.installed', { version })}</p>
      <label className="vk-row">
        <span>
          <strong>{t('desktopUpdate.autoLabel')}</strong>
          <span className="vk-hint">{t('desktopUpdate.autoHint')}</span>
        </span>
        <input
          type="checkbox"
          role="switch"
          checked={auto}
          onChange={(e) => {
            writeKey('desktopAutoUpdate', e.target.checked ? '1' : '0');
            setAuto(e.target.checked);
          }}
        />
      </label>
      <div className="vk-row">
        <span>
          <strong>{t('desktopUpdate.check')}</strong>
          <span className="vk-hint">{last}</span>
        </span>
        <button type="button" onClick={() => window.dispatchEvent(new CustomEvent(CHECK_UPDATE_EVENT))}>
          {t('desktopUpdate.checkNow')}
        </button>
      </div>
    </section>
  );
}
