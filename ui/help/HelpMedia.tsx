// The help centre's pictures and videos where they exist (helpMedia.ts), and a link to a video that
// a signed-in user may hand to anyone.
import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { useAuth } from '../core/AuthProvider';
import { gamesApi } from '../core/api';
import { queryKeys } from '../core/queries';
import { ApiError } from '../core/apiError';
import { useLanguage, useT } from '../core/i18n';
import {
  hasPicture,
  loadPictureIndex,
  loadVideoIndex,
  mediaBase,
  pictureUrl,
  videoTitle,
  videoUrl,
  type HelpVideo,
} from './helpMedia';
import { manualLanguage } from './manual';

export function useHelpMedia() {
  const base = mediaBase();
  const pictures = useQuery({
    queryKey: queryKeys.helpMedia.pictures(base),
    queryFn: () => loadPictureIndex(base),
    staleTime: Infinity,
  });
  const videos = useQuery({
    queryKey: queryKeys.helpMedia.videos(base),
    queryFn: () => loadVideoIndex(base),
    staleTime: Infinity,
  });
  return { base, pictures: pictures.data ?? null, videos: videos.data?.videos ?? [] };
}

/** A picture of the manual, drawn only when it was taken for this language. */
export function HelpPicture({ name, alt }: { name: string; alt: string }) {
  const lang = manualLanguage(useLanguage());
  const { base, pictures } = useHelpMedia();
  if (!hasPicture(pictures, lang, name)) return null;
  return (
    <figure className="vk-help-picture">
      <img src={pictureUrl(base, lang, name)} alt={alt} loading="lazy" data-testid={`help-picture-${name}`} />
    </figure>
  );
}

export function VideoPlayer({ video }: { video: HelpVideo }) {
  const lang = manualLanguage(useLanguage());
  const { base } = useHelpMedia();
  return (
    <video
      className="vk-help-video"
      src={videoUrl(base, lang, video)}
      controls
      preload="metadata"
      aria-label={videoTitle(video, lang)}
      data-testid={`help-video-${video.id}`}
    />
  );
}

/** A video by its id, when the help media have it. */
export function HelpVideoBlock({ id }: { id: string }) {
  const { videos } = useHelpMedia();
  const video = videos.find((v) => v.id === id);
  return video ? <VideoPlayer video={video} /> : null;
}

function ShareVideo({ video, title }: { video: HelpVideo; title: string }) {
  const t = useT();
  const [link, setLink] = useState<string | null>(null);
  const [error, setError] = useState('');
  const make = () =>
    gamesApi
      .videoShareCreate(video.id, title)
      .then((made) => {
        setLink(`${window.location.origin}${(made as { path: string }).path}`);
        setError('');
      })
      .catch((e: unknown) =>
        setError(e instanceof ApiError && e.message ? e.message : t('common.networkError')),
      );
  const stop = () =>
    gamesApi
      .videoShareRemove(video.id)
      .then(() => setLink(null))
      .catch((e: unknown) =>
        setError(e instanceof ApiError && e.message ? e.message : t('common.networkError')),
      );
  return (
    <div className="vk-row">
      {link ? (
        <>
          <input
            readOnly
            value={link}
            aria-label={t('helpShare.link')}
            data-testid={`help-video-link-${video.id}`}
          />
          <button type="button" onClick={stop}>
            {t('helpShare.stop')}
          </button>
        </>
      ) : (
        <button type="button" onClick={make} data-testid={`help-video-share-${video.id}`}>
          {t('helpShare.make')}
        </button>
      )}
      {error ? (
        <span role="alert" className="vk-error">
          {error}
        </span>
      ) : null}
    </div>
  );
}

/** The help centre's videos, each with its link for signed-in users; nothing when there are none. */
export function HelpVideoList() {
  const t = useT();
  const lang = manualLanguage(useLanguage());
  const { user } = useAuth();
  const { videos } = useHelpMedia();
  if (videos.length === 0) return null;
  return (
    <>
      <h2>{t('helpShare.videos')}</h2>
      <ul className="vk-help-videos" data-testid="help-videos">
        {videos.map((video) => (
          <li key={video.id}>
            <h3>{videoTitle(video, lang)}</h3>
            <VideoPlayer video={video} />
            {user ? <ShareVideo video={video} title={videoTitle(video, lang)} /> : null}
          </li>
        ))}
      </ul>
    </>
  );
}
