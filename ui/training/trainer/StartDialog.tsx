// "Ready to train": go on with the saved session, or pick where every line starts (the start position
// or a move of the common trunk) and begin. Both trainers open it.
import { useState } from 'react';
import { formatNumber, useT } from '../../core/i18n';
import type { NodeRecord } from '../../core/chess';
import { moveLabel } from '../../games/page/gameAccess';
import { Dialog } from '../../kit/Dialog';

export interface ResumeOffer {
  done: number;
  total: number;
}

export const percent = (part: number, whole: number) => (whole > 0 ? Math.round((100 * part) / whole) : 0);

export function StartDialog({
  resume,
  starts,
  startNodeId,
  startLabel,
  onResume,
  onStart,
  onCancel,
}: {
  resume: ResumeOffer | null;
  starts: NodeRecord[];
  startNodeId: string | null;
  startLabel: string;
  onResume: () => void;
  onStart: (startNodeId: string | null) => void;
  onCancel: () => void;
}) {
  const t = useT();
  const [chosen, setChosen] = useState<string | null>(
    startNodeId !== null && starts.some((s) => s.id === startNodeId) ? startNodeId : null,
  );
  const chosenNode = starts.find((s) => s.id === chosen);
  return (
    <Dialog
      title={t('trainer.readyTitle')}
      onClose={onCancel}
      dismiss="cancel"
      testId="trainer-start"
      actions={
        resume ? (
          <button type="button" onClick={onResume} data-testid="trainer-resume">
            {t('trainer.resume')}
          </button>
        ) : null
      }
      confirm={{
        label: resume ? t('trainer.startOver') : startLabel,
        action: () => onStart(chosen),
        testId: 'trainer-start-run',
      }}
    >
      {resume ? (
        <p data-testid="trainer-resume-progress">
          <strong>{t('trainer.resumeTitle')}</strong>{' '}
          {t('trainer.resumeProgress', {
            done: formatNumber(resume.done),
            total: formatNumber(resume.total),
            pct: percent(resume.done, resume.total),
          })}
        </p>
      ) : null}
      {starts.length > 0 ? (
        <fieldset className="vk-trainer-starts">
          <legend>{t('trainer.startingPoint')}</legend>
          <label>
            <input
              type="radio"
              name="trainer-start"
              checked={chosen === null}
              onChange={() => setChosen(null)}
            />{' '}
            {t('trainer.fromStart')}
          </label>
          {starts.map((node) => (
            <label key={node.id}>
              <input
                type="radio"
                name="trainer-start"
                checked={chosen === node.id}
                onChange={() => setChosen(node.id)}
              />{' '}
              {moveLabel(node)}
            </label>
          ))}
        </fieldset>
      ) : null}
      <p className="vk-muted">
        {chosenNode ? t('trainer.startsAt', { move: moveLabel(chosenNode) }) : t('trainer.startsAtBeginning')}
      </p>
    </Dialog>
  );
}
