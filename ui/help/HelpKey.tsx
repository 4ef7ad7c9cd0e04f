// "?" in the header and F1 anywhere open the manual at the section about the current screen.
import { useEffect } from 'react';
import { Link, useLocation, useNavigate } from 'react-router-dom';
import { useT } from '../core/i18n';
import { helpPathFor } from './helpRoutes';

export function HelpButton() {
  const t = useT();
  const { pathname, search } = useLocation();
  return (
    <Link
      to={helpPathFor(pathname + search)}
      className="vk-help-button"
      data-testid="help-button"
      aria-label={t('help.openSection')}
      title={t('help.openSection')}
    >
      ?
    </Link>
  );
}

export function useHelpKey(): void {
  const navigate = useNavigate();
  const { pathname, search } = useLocation();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F1' || e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      navigate(helpPathFor(pathname + search));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate, pathname, search]);
}
