// Adding a followed player: the index searched by name (from three characters, 250 ms after typing),
// up to eight players with a FIDE id; arrow keys move, Enter picks, Escape closes.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { playersApi } from '../core/api/players';
import { useT } from '../core/i18n';
import { queryKeys } from '../core/queries';
import {
  SEARCH_DELAY_MS,
  moveHighlight,
  searchPicks,
  searchable,
  type FollowedPlayer,
  type IndexPlayer,
  type Pick,
} from './follow';

export function PlayerSearch({
  followed,
  onPick,
  onClose,
}: {
  followed: FollowedPlayer[];
  onPick: (pick: Pick) => void;
  onClose: () => void;
}) {
  const t = useT();
  const [text, setText] = useState('');
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(-1);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchable(text) ? text.trim() : ''), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const found = useQuery({
    queryKey: queryKeys.live.playerIndex(query),
    enabled: query !== '',
    queryFn: async () => {
      const answer = (await playersApi.index({ q: query, sort: 'elo', dir: 'desc', limit: 30 })) as {
        players?: IndexPlayer[];
      };
      return answer.players ?? [];
    },
  });
  const picks = query && found.data ? searchPicks(found.data, followed) : [];

  const pick = (p: Pick | undefined) => {
    if (p && !p.followed) onPick(p);
  };

  return (
    <div className="vk-live-search" data-testid="live-search">
      <input
        ref={input}
        type="search"
        value={text}
        placeholder={t('directe.searchPlaceholder')}
        aria-label={t('directe.searchPlaceholder')}
        data-testid="live-search-input"
        onChange={(e) => {
          setText(e.target.value);
          setHighlight(-1);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            setHighlight((h) => moveHighlight(h, picks.length, e.key as 'ArrowDown' | 'ArrowUp'));
          } else if (e.key === 'Enter') {
            e.preventDefault();
            pick(picks[highlight]);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      />
      {query && (
        <ul role="listbox" className="vk-live-search-list">
          {found.isError && <li className="vk-error">{t('directe.searchFailed')}</li>}
          {found.isSuccess && picks.length === 0 && <li className="vk-hint">{t('directe.noFideMatch')}</li>}
          {picks.map((p, i) => (
            <li
              key={p.fideId}
              role="option"
              aria-selected={i === highlight}
              aria-disabled={p.followed}
              data-testid="live-search-pick"
              className={i === highlight ? 'vk-selected' : undefined}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => pick(p)}
            >
              <strong>
                {p.title ? `${p.title} ` : ''}
                {p.name}
              </strong>{' '}
              <span className="vk-hint">
                {[p.federation, p.elo, `FIDE ${p.fideId}`].filter((v) => v != null).join(' · ')}
              </span>
              {p.followed && <em> · {t('directe.alreadyFollowed')}</em>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
