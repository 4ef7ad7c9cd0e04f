// The plan's reads put together (today's record, the overview, the collections) and the start of a
// category: next due, then its screen.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { trainingApi } from '../../core/api/training';
import { useT } from '../../core/i18n';
import { errorText } from '../../kit/errorText';
import { useCollections } from '../../games/collections/queries';
import { readHomeFilters, writeHomeFilters } from '../../games/collections/viewState';
import type { Category } from '../progress';
import { overviewRead, todayRead } from '../queries';
import { planRows, trainRoute } from './rules';

export function usePlan() {
  const today = useQuery(todayRead);
  const overview = useQuery(overviewRead);
  const collections = useCollections();
  const myGames = (collections.data ?? [])
    .filter((c) => c.isMyGames && !c.historyYear)
    .reduce((n, c) => n + (c.gameCount ?? 0), 0);
  const rows = today.data
    ? planRows({ record: today.data, overview: overview.data, collections: collections.data, myGames })
    : [];
  return { today, overview, collections, rows };
}

// Starting a category (or anything due): the next due game's screen, or a line saying there is none.
export function useStartTraining(onLeave?: () => void) {
  const t = useT();
  const navigate = useNavigate();
  // The category (or '' for the main button) that found nothing, or a failure.
  const [note, setNote] = useState<{ at: Category | ''; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const start = async (category: Category | null, at: Category | '' = category ?? '') => {
    if (category === 'analysis') {
      writeHomeFilters({ ...readHomeFilters(), type: 'myGames' });
      onLeave?.();
      navigate('/');
      return;
    }
    setBusy(true);
    setNote(null);
    try {
      const route = trainRoute(await trainingApi.nextDue(category ?? undefined));
      if (!route) return setNote({ at, text: t('trainingHub.trainNowNothing') });
      onLeave?.();
      navigate(route);
    } catch (e) {
      setNote({ at, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return { start, note, busy };
}
