// A help video shown through its link, for anyone who has the link (no sign-in): the title its sharer
// gave it and the video in the reader's language where one was recorded.
import { useQuery } from '@tanstack/react-query';
import { Link, useParams } from 'react-router-dom';
import { gamesApi } from '../core/api';
import { ApiError } from '../core/apiError';
import { queryKeys } from '../core/queries';
import { useT } from '../core/i18n';
import { usePageTitle } from '../kit/pageTitle';
import { useHelpMedia, VideoPlayer } from '../help/HelpMedia';

interface SharedVideo {
  videoId: string;
  title: string;
}

export function SharedVideoPage() {
  const { token = '' } = useParams();
  const t = useT();
  const shared = useQuery({
    queryKey: queryKeys.helpMedia.shared(token),
    queryFn: () => gamesApi.sharedVideo(token) as Promise<SharedVideo>,
    retry: false,
  });
  const { videos } = useHelpMedia();
  usePageTitle(shared.data?.title ?? t('helpShare.videos'));
  if (shared.error)
    return (
      <p role="alert" className="vk-error vk-page" data-testid="shared-video-error">
        {shared.error instanceof ApiError && shared.error.message
          ? shared.error.message
          : t('common.networkError')}
      </p>
    );
  if (!shared.data)
    return (
      <div className="vk-center" role="status">
        <div className="vk-spinner" aria-hidden="true" />
      </div>
    );
  const video = videos.find((v) => v.id === shared.data.videoId);
  return (
    <section className="vk-page vk-help" data-testid="shared-video">
      <h1>{shared.data.title}</h1>
      {video ? <VideoPlayer video={video} /> : <p className="vk-muted">{t('helpShare.missing')}</p>}
      <p>
        <Link to="/help">{t('helpShare.more')}</Link>
      </p>
    </section>
  );
}
