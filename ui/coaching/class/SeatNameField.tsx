// The name a guest gives before taking a seat or joining the video; kept apart from the class panel so
// that the video need not load the board.
import { useT } from '../../core/i18n';

export function SeatNameField(props: { value: string; onChange: (name: string) => void; testId: string }) {
  const t = useT();
  return (
    <label>
      {t('liveClass.yourName')}
      <input
        value={props.value}
        maxLength={40}
        onChange={(e) => props.onChange(e.target.value)}
        data-testid={props.testId}
      />
    </label>
  );
}
