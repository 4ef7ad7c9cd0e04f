// "Copy the game to…": the model-games targets of a game whose repertoire is not known.
import { useState } from 'react';
import { useT } from '../../../core/i18n';
import { Dialog } from '../../../kit/Dialog';
import type { ModelTarget } from './modelGames';

const keyOf = (target: ModelTarget) =>
  target.kind === 'create' ? `create:${target.repertoireId}` : `${target.kind}:${target.collectionId}`;

export function ModelGamesDialog({
  targets,
  onChoose,
  onClose,
}: {
  targets: ModelTarget[];
  onChoose: (target: ModelTarget) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [chosen, setChosen] = useState(() => {
    const first = targets.find((x) => !x.disabled);
    return first ? keyOf(first) : '';
  });
  const target = targets.find((x) => keyOf(x) === chosen);
  const label = (x: ModelTarget) =>
    x.kind === 'create'
      ? t('game.copyDestCreate', { name: x.name })
      : x.kind === 'main'
        ? `${t('game.copyDestMain')}: ${x.name}`
        : x.name;
  return (
    <Dialog
      title={t('game.copyDestTitle')}
      onClose={onClose}
      confirm={{
        label: t('game.bulk.copy'),
        action: () => target && onChoose(target),
        disabled: !target || target.disabled,
        testId: 'model-games-run',
      }}
    >
      <ul className="vk-list">
        {targets.map((x) => (
          <li key={keyOf(x)} className="vk-list-row">
            <label className="vk-check">
              <input
                type="radio"
                name="model-target"
                disabled={x.disabled}
                checked={chosen === keyOf(x)}
                onChange={() => setChosen(keyOf(x))}
                data-testid={`model-target-${x.kind}`}
              />
              {label(x)}
            </label>
            {x.kind === 'create' && <span className="vk-hint">{t('game.copyDestCreateHint')}</span>}
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
