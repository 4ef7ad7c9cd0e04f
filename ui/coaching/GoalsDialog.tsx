// The goals of a training plan edited in a dialog and saved with a button: a coach setting a
// student's goals, or the goals new students start with.
import { useRef, useState } from 'react';
import { useT } from '../core/i18n';
import { cleanTrainingGoals, type TrainingGoals } from '../core/prefs';
import { Dialog } from '../kit/Dialog';
import { GoalsEditor } from '../training/plan/GoalsPage';

// Goals as the plan reads them, from whatever a server answered (nothing readable: no goals).
export const readGoals = (value: unknown) =>
  cleanTrainingGoals(value && typeof value === 'object' ? value : {}) as TrainingGoals;

export function GoalsDialog({
  title,
  hint,
  initial,
  onSave,
  onClose,
}: {
  title: string;
  hint?: string;
  initial: unknown;
  onSave: (goals: TrainingGoals) => Promise<unknown>;
  onClose: () => void;
}) {
  const t = useT();
  const [goals, setGoals] = useState(() => readGoals(initial));
  // A number still being typed is committed when its field loses the focus to the save button:
  // the save reads the goals as they stand then, not as this render saw them.
  const latest = useRef(goals);
  const change = (next: TrainingGoals) => {
    latest.current = next;
    setGoals(next);
  };
  return (
    <Dialog
      title={title}
      wide
      onClose={onClose}
      testId="goals-dialog"
      confirm={{
        label: t('coaching.goals.save'),
        testId: 'goals-save',
        action: async () => {
          await onSave(latest.current);
          onClose();
        },
      }}
    >
      {hint ? <p className="vk-muted">{hint}</p> : null}
      <GoalsEditor goals={goals} onChange={change} />
    </Dialog>
  );
}
