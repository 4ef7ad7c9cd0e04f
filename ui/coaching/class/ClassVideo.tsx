// The class video room (LiveKit): joining with the token the class gives, one tile per participant,
// this person's microphone and camera (both start off), the coach's screen share, leaving, and the
// coach's mute and remove, which go through the class server to the room service.
import { useCallback, useEffect, useRef, useState } from 'react';
import { DisconnectReason, Room, RoomEvent, Track, VideoPresets, type Participant } from 'livekit-client';
import { version as appVersion } from '../../package.json';
import { classApi } from '../../core/api';
import { useT } from '../../core/i18n';
import { isDesktop, mobileShell } from '../../core/platform';
import { readKey } from '../../core/storage';
import { seatName } from './classRules';
import { SeatNameField } from './SeatNameField';
import { VIDEO_NAME_KEY } from './seats';
import {
  isCoachMetadata,
  orderTiles,
  videoFailure,
  videoOffered,
  VIDEO_FAILURE_TEXTS,
  type VideoFailure,
} from './video';

export interface ClassVideoProps {
  code: string;
  coach: boolean;
  /** The class view's `video`. */
  available: boolean;
  /**
   * Who joins: the name and, for students, the seat token; null when there is no seat (a guest
   * without a name, or someone the coach removed). Guests are asked for a name first.
   */
  joinAs: (name: string) => Promise<{ name: string; seat?: string } | 'removed' | null>;
  /** Guests type a name before joining. */
  needsName: boolean;
}

/** Whether this window may show the class video at all (view aside). */
export function canShowVideo(available: boolean): boolean {
  const media =
    typeof navigator !== 'undefined' &&
    !!navigator.mediaDevices?.getUserMedia &&
    typeof RTCPeerConnection !== 'undefined';
  const shell = mobileShell() as { version?: string } | null;
  return videoOffered({
    classVideo: available,
    media,
    desktop: isDesktop(),
    mobileVersion: shell ? (shell.version ?? '0') : null,
    appVersion,
  });
}

type Phase = 'idle' | 'joining' | 'joined';

export function ClassVideo(props: ClassVideoProps) {
  const t = useT();
  const [phase, setPhase] = useState<Phase>('idle');
  const [failure, setFailure] = useState<VideoFailure | null>(null);
  const [name, setName] = useState(() => readKey(VIDEO_NAME_KEY) ?? '');
  const [, redraw] = useState(0);
  // The room being joined or joined (handlers), and the joined one as drawn.
  const room = useRef<Room | null>(null);
  const [shown, setShown] = useState<Room | null>(null);

  const leave = useCallback(() => {
    const r = room.current;
    room.current = null;
    setShown(null);
    void r?.disconnect();
    setPhase('idle');
  }, []);
  useEffect(() => leave, [leave]);

  const join = async () => {
    setFailure(null);
    setPhase('joining');
    const next = new Room({
      adaptiveStream: true,
      dynacast: true,
      videoCaptureDefaults: { resolution: VideoPresets.h360.resolution },
    });
    try {
      const who = await props.joinAs(seatName(name));
      if (who === 'removed') throw Object.assign(new Error('removed'), { removedFromClass: true });
      if (!who) return setPhase('idle');
      const access = await classApi.video<{ url: string; token: string }>(props.code, who.name, who.seat);
      const changed = () => redraw((n) => n + 1);
      next
        .on(RoomEvent.ParticipantConnected, changed)
        .on(RoomEvent.ParticipantDisconnected, changed)
        .on(RoomEvent.TrackSubscribed, changed)
        .on(RoomEvent.TrackUnsubscribed, changed)
        .on(RoomEvent.TrackMuted, changed)
        .on(RoomEvent.TrackUnmuted, changed)
        .on(RoomEvent.LocalTrackPublished, changed)
        .on(RoomEvent.LocalTrackUnpublished, changed)
        .on(RoomEvent.Disconnected, (reason?: DisconnectReason) => {
          if (room.current !== next) return;
          room.current = null;
          setShown(null);
          setPhase('idle');
          if (reason === DisconnectReason.PARTICIPANT_REMOVED) setFailure('removed');
        });
      room.current = next;
      await next.connect(access.url, access.token);
      if (room.current === next) {
        setShown(next);
        setPhase('joined');
      }
    } catch (e) {
      if (room.current === next) room.current = null;
      void next.disconnect();
      setPhase('idle');
      setFailure((e as { removedFromClass?: boolean }).removedFromClass ? 'removed' : videoFailure(e));
    }
  };

  const toggle = async (source: 'microphone' | 'camera' | 'screen') => {
    const r = room.current;
    if (!r) return;
    const me = r.localParticipant;
    setFailure(null);
    try {
      if (source === 'microphone') await me.setMicrophoneEnabled(!me.isMicrophoneEnabled);
      else if (source === 'camera') await me.setCameraEnabled(!me.isCameraEnabled);
      // A shared screen carries no sound.
      else await me.setScreenShareEnabled(!me.isScreenShareEnabled, { audio: false });
    } catch (e) {
      setFailure(videoFailure(e));
    }
    redraw((n) => n + 1);
  };

  if (failure === 'removed' && phase === 'idle')
    return (
      <section className="vk-class-video" data-testid="class-video">
        <p className="vk-error" role="alert" data-testid="class-video-error">
          {t(VIDEO_FAILURE_TEXTS.removed)}
        </p>
      </section>
    );

  const r = shown;
  const participants: Participant[] = r ? [r.localParticipant, ...r.remoteParticipants.values()] : [];
  const tiles = orderTiles(
    participants.map((p) => ({
      identity: p.identity,
      name: p.name || p.identity,
      coach: isCoachMetadata(p.metadata),
      local: p === r?.localParticipant,
    })),
  );
  const byIdentity = new Map(participants.map((p) => [p.identity, p]));

  return (
    <section className="vk-class-video" data-testid="class-video">
      <h3>{t('classVideo.title')}</h3>
      {phase !== 'joined' ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void join();
          }}
        >
          {props.needsName && <SeatNameField value={name} onChange={setName} testId="class-video-name" />}
          <button
            type="submit"
            disabled={phase === 'joining' || (props.needsName && !seatName(name))}
            data-testid="class-video-join"
          >
            {phase === 'joining' ? t('classVideo.joining') : t('classVideo.join')}
          </button>
          <p className="vk-hint">{t('classVideo.startsOff')}</p>
        </form>
      ) : (
        <>
          <div className="vk-class-video-controls">
            <button type="button" onClick={() => void toggle('microphone')} data-testid="class-video-mic">
              {r?.localParticipant.isMicrophoneEnabled ? t('classVideo.micOff') : t('classVideo.micOn')}
            </button>
            <button type="button" onClick={() => void toggle('camera')} data-testid="class-video-camera">
              {r?.localParticipant.isCameraEnabled ? t('classVideo.cameraOff') : t('classVideo.cameraOn')}
            </button>
            {props.coach && (
              <>
                <button type="button" onClick={() => void toggle('screen')}>
                  {r?.localParticipant.isScreenShareEnabled
                    ? t('classVideo.screenOff')
                    : t('classVideo.screenOn')}
                </button>
                <CoachControl
                  code={props.code}
                  identity="*"
                  source="microphone"
                  label={t('classVideo.muteAll')}
                />
              </>
            )}
            <button type="button" onClick={leave} data-testid="class-video-leave">
              {t('classVideo.leave')}
            </button>
          </div>
          <ul className="vk-class-tiles" data-testid="class-video-tiles">
            {tiles.map((tile) => {
              const p = byIdentity.get(tile.identity);
              return p ? (
                <VideoTile key={tile.identity} participant={p} name={tile.name} local={tile.local}>
                  {props.coach && !tile.local && !tile.coach && (
                    <>
                      <CoachControl
                        code={props.code}
                        identity={tile.identity}
                        source="microphone"
                        label={t('classVideo.muteMic')}
                      />
                      <CoachControl
                        code={props.code}
                        identity={tile.identity}
                        source="camera"
                        label={t('classVideo.muteCamera')}
                      />
                      <CoachControl
                        code={props.code}
                        identity={tile.identity}
                        label={t('liveClass.remove')}
                      />
                    </>
                  )}
                </VideoTile>
              ) : null;
            })}
          </ul>
        </>
      )}
      {failure && (
        <p className="vk-error" role="alert" data-testid="class-video-error">
          {t(VIDEO_FAILURE_TEXTS[failure])}
        </p>
      )}
    </section>
  );
}

/** One of the coach's room controls: mute a source of one person (or `*`, everybody), or remove them. */
function CoachControl({
  code,
  identity,
  source,
  label,
}: {
  code: string;
  identity: string;
  source?: 'microphone' | 'camera';
  label: string;
}) {
  const t = useT();
  const [failed, setFailed] = useState(false);
  const act = () => {
    setFailed(false);
    const done = source ? classApi.mute(code, identity, source) : classApi.kick(code, { identity });
    void done.catch(() => setFailed(true));
  };
  return (
    <>
      <button type="button" onClick={act}>
        {label}
      </button>
      {failed && <span className="vk-error">{t('liveClass.controlFailed')}</span>}
    </>
  );
}

function VideoTile({
  participant,
  name,
  local,
  children,
}: {
  participant: Participant;
  name: string;
  local: boolean;
  children?: React.ReactNode;
}) {
  const t = useT();
  const video = useRef<HTMLVideoElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const camera =
    participant.getTrackPublication(Track.Source.ScreenShare)?.track ??
    participant.getTrackPublication(Track.Source.Camera)?.track;
  const mic = local ? undefined : participant.getTrackPublication(Track.Source.Microphone)?.track;
  useEffect(() => {
    const el = video.current;
    if (!camera || !el) return;
    camera.attach(el);
    return () => void camera.detach(el);
  }, [camera]);
  useEffect(() => {
    const el = audio.current;
    if (!mic || !el) return;
    mic.attach(el);
    return () => void mic.detach(el);
  }, [mic]);
  return (
    <li className="vk-class-tile" data-testid="class-video-tile">
      {camera ? (
        <video ref={video} autoPlay playsInline muted={local} />
      ) : (
        <div className="vk-class-tile-off" />
      )}
      {mic && <audio ref={audio} autoPlay />}
      <span>
        {name}
        {!participant.isMicrophoneEnabled && ` · ${t('classVideo.micMuted')}`}
      </span>
      {children}
    </li>
  );
}
