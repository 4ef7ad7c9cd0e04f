// The player scope's fields: the name, the colour the player had, the first year and the lowest Elo
// counted. Numbers are checked when left (or on Enter): a refused one says why and changes nothing.
import { useId } from 'react';
import { useT } from '../../core/i18n';
import {
  MIN_ELO_MAX,
  PLAYER_SEARCH_MAX,
  SINCE_YEAR_MIN,
  type PlayerColor,
  type PlayerScopeDraft,
} from './explorerRules';

export interface PlayerScopeFieldsProps {
  draft: PlayerScopeDraft;
  yearInvalid: boolean;
  eloInvalid: boolean;
  thisYear: number;
  onChange: (field: keyof PlayerScopeDraft, value: string) => void;
}

export function PlayerScopeFields({
  draft,
  yearInvalid,
  eloInvalid,
  thisYear,
  onChange,
}: PlayerScopeFieldsProps) {
  const t = useT();
  const yearError = useId();
  const eloError = useId();
  // Text fields keep what is typed until they are left.
  const committed = (field: keyof PlayerScopeDraft) => ({
    defaultValue: draft[field],
    onBlur: (e: React.FocusEvent<HTMLInputElement>) => onChange(field, e.currentTarget.value),
    onKeyDown: (e: React.KeyboardEvent<HTMLInputElement>) => {
      if (e.key === 'Enter') onChange(field, e.currentTarget.value);
    },
  });
  return (
    <div className="vk-ref-player" data-testid="ref-player-scope">
      <div className="vk-row vk-ref-filter">
        <input
          type="search"
          aria-label={t('ref.scope.playerName')}
          placeholder={t('ref.scope.playerName')}
          maxLength={PLAYER_SEARCH_MAX}
          {...committed('name')}
        />
        <select
          aria-label={t('ref.player.color')}
          value={draft.color}
          onChange={(e) => onChange('color', e.target.value as PlayerColor)}
        >
          <option value="both">{t('ref.player.both')}</option>
          <option value="white">{t('ref.player.white')}</option>
          <option value="black">{t('ref.player.black')}</option>
        </select>
        <input
          className="vk-ref-number"
          inputMode="numeric"
          aria-label={t('ref.player.sinceYear')}
          placeholder={t('ref.player.sinceYear')}
          aria-invalid={yearInvalid}
          aria-describedby={yearInvalid ? yearError : undefined}
          {...committed('sinceYear')}
        />
        <input
          className="vk-ref-number"
          inputMode="numeric"
          aria-label={t('ref.player.minElo')}
          placeholder={t('ref.player.minElo')}
          aria-invalid={eloInvalid}
          aria-describedby={eloInvalid ? eloError : undefined}
          {...committed('minElo')}
        />
      </div>
      {yearInvalid && (
        <p className="vk-error" id={yearError} role="alert">
          {t('ref.player.yearInvalid', { min: SINCE_YEAR_MIN, max: thisYear })}
        </p>
      )}
      {eloInvalid && (
        <p className="vk-error" id={eloError} role="alert">
          {t('ref.player.eloInvalid', { max: MIN_ELO_MAX })}
        </p>
      )}
    </div>
  );
}
