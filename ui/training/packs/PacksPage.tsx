// The catalogue of starter repertoires and exercise packs (/packs): each item is added once as a
// collection of the user's (on the desktop it comes down from the cloud as a synchronised one) and
// opens from here afterwards.
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from 'react-router-dom';
import { exercisePacksApi, starterRepertoiresApi } from '../../core/api/index';
import { currentLanguage, useT } from '../../core/i18n';
import { queryClient } from '../../core/queryClient';
import { queryKeys } from '../../core/queries';
import { refreshCollections } from '../../games/collections/queries';
import { errorText } from '../../kit/errorText';
import { usePageTitle } from '../../kit/pageTitle';
import { useAction } from '../../kit/useAction';

interface StarterItem {
  key: string;
  side: 'white' | 'black';
  level: string;
  title: string;
  lines: number;
  myCollectionId: string | null;
}
interface PackItem {
  key: string;
  title: string;
  exercises: number;
  added: boolean;
  collectionId: string | null;
}

export function PacksPage() {
  const t = useT();
  usePageTitle(t('packs.title'));
  const lang = currentLanguage() || 'ca';
  const starters = useQuery({
    queryKey: queryKeys.packs.starters(lang),
    queryFn: async () => ((await starterRepertoiresApi.list(lang)) ?? []) as unknown as StarterItem[],
  });
  const packs = useQuery({
    queryKey: queryKeys.packs.exercises,
    queryFn: async () => ((await exercisePacksApi.list()) ?? []) as unknown as PackItem[],
  });
  return (
    <div className="vk-packs" data-testid="packs-page">
      <h1>{t('packs.title')}</h1>
      <section>
        <h2>{t('packs.starters')}</h2>
        {starters.isError && <p className="vk-error">{errorText(starters.error)}</p>}
        <ul className="vk-packs-list">
          {(starters.data ?? []).map((s) => (
            <CatalogueItem
              key={s.key}
              testId={`starter-${s.key}`}
              title={s.title}
              detail={t('packs.starterDetail', {
                side: t(`packs.side.${s.side}`),
                level: t(`packs.level.${s.level}`),
                n: s.lines,
              })}
              collectionId={s.myCollectionId}
              add={() => starterRepertoiresApi.add([s.key], lang)}
            />
          ))}
        </ul>
      </section>
      <section>
        <h2>{t('packs.exercises')}</h2>
        {packs.isError && <p className="vk-error">{errorText(packs.error)}</p>}
        <ul className="vk-packs-list">
          {(packs.data ?? []).map((p) => (
            <CatalogueItem
              key={p.key}
              testId={`pack-${p.key}`}
              title={p.title}
              detail={t('packs.packDetail', { n: p.exercises })}
              collectionId={p.added ? p.collectionId : null}
              add={() => exercisePacksApi.add([p.key])}
            />
          ))}
        </ul>
      </section>
    </div>
  );
}

function CatalogueItem({
  testId,
  title,
  detail,
  collectionId,
  add,
}: {
  testId: string;
  title: string;
  detail: string;
  collectionId: string | null;
  add: () => Promise<unknown>;
}) {
  const t = useT();
  const navigate = useNavigate();
  const { busy, error, run } = useAction();
  const take = () =>
    run(
      async () => {
        await add();
        refreshCollections();
        await queryClient.invalidateQueries({ queryKey: queryKeys.packs.all });
      },
      (e) => errorText(e),
    );
  return (
    <li data-testid={testId} data-added={collectionId ? 'yes' : 'no'}>
      <strong>{title}</strong> <span className="vk-muted">{detail}</span>{' '}
      {collectionId ? (
        <button type="button" onClick={() => navigate(`/collections/${collectionId}`)}>
          {t('packs.open')}
        </button>
      ) : (
        <button type="button" className="vk-primary" disabled={busy} onClick={take}>
          {t('packs.add')}
        </button>
      )}
      {error && <span className="vk-error"> {error}</span>}
    </li>
  );
}
