import { Link } from 'react-router-dom';
import { useT } from '../core/i18n';
import { CONNECTION_LOOK, useConnectionFact } from './connectionState';

// The top bar's connection button (desktop): faint while the first cloud probe runs.
export function ConnectionButton() {
  const t = useT();
  const fact = useConnectionFact();
  const look = CONNECTION_LOOK[fact];
  const label = t(look.label);
  return (
    <Link
      to="/settings?section=conn"
      className={`vk-conn vk-tone-${look.tone}${fact === 'probing' ? ' vk-faint' : ''}`}
      title={`${label} · ${t(look.hint)}`}
      data-testid="connection-button"
    >
      <span className="vk-dot" aria-hidden="true" />
      {label}
    </Link>
  );
}
