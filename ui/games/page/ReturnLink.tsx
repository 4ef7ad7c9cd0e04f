// "Back to training" on a page opened from a training screen, when its `return` path is a safe one.
import { Link, useSearchParams } from 'react-router-dom';
import { useT } from '../../core/i18n';
import { trainingReturn } from '../../core/links';

export function ReturnLink() {
  const t = useT();
  const [search] = useSearchParams();
  const back = trainingReturn(search.get('return'));
  if (!back) return null;
  return (
    <p className="vk-return-link">
      <Link to={back} data-testid="return-link">
        ← {t('trainer.backToTraining')}
      </Link>
    </p>
  );
}
