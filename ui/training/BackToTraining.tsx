// "Back to training" on a page the drills opened (the game, the analysis board): back to the drill's
// address in `return`, only when it is a training path.
import { Link, useSearchParams } from 'react-router-dom';
import { useT } from '../core/i18n';
import { trainingReturn } from '../core/links';

export function BackToTraining() {
  const t = useT();
  const [search] = useSearchParams();
  const back = trainingReturn(search.get('return'));
  if (!back) return null;
  return (
    <Link to={back} className="vk-back-to-training" data-testid="back-to-training">
      ← {t('drill.backToTraining')}
    </Link>
  );
}
