import { Mic, MicOff, MonitorUp, PhoneOff, ShieldCheck, ShieldOff, Users, Video, VideoOff } from "lucide-react";
import { isE2EESupported } from "livekit-client";
import { useCallback, useEffect, useRef, useState } from "react";
import { useDialogFocus } from "../../ui/useDialogFocus";
import { qualityForTile } from "./callQuality";
import { CALL_TEXTS, CallSession, type RemoteVideoStream } from "./callSession";
import { LocalMediaTile } from "./LocalMediaTile";
import { VideoTile } from "./VideoTile";
import { Name } from "../../ui/Name";
import { shownName } from "../../ui/names";

export interface CallPanelProps {
  token: string;
  room: { id: string; name: string };
  roomKey: Uint8Array;
  onClose: () => void;
}

/**
 * The encrypted call of one room. A session lives for one (token, room) pair and is
 * closed, with its single leave, whenever the panel goes away or that pair changes.
 */
export function CallPanel({ token, room, roomKey, onClose }: Readonly<CallPanelProps>) {
  const [status, setStatus] = useState<string>(CALL_TEXTS.connecting);
  const [error, setError] = useState<string | null>(null);
  const [micOn, setMicOn] = useState(true);
  const [cameraOn, setCameraOn] = useState(false);
  const [screenOn, setScreenOn] = useState(false);
  const [participants, setParticipants] = useState(1);
  const [videos, setVideos] = useState<RemoteVideoStream[]>([]);
  const [focused, setFocused] = useState<string | null>(null);
  const session = useRef<CallSession | null>(null);
  const audio = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement | null>(null);
  // The panel lies over the window inside the frame's call backdrop: everything beside that is inert.
  const backdrop = useRef<HTMLElement | null>(null);
  const placePanel = useCallback((node: HTMLElement | null) => {
    panel.current = node;
    backdrop.current = node?.parentElement ?? null;
  }, []);
  useDialogFocus(panel, { onEscape: onClose, initial: panel, inertSiblingsOf: backdrop });
  // The key copy is taken once, when the panel is created.
  const key = useRef(new Uint8Array(roomKey));

  useEffect(() => {
    // A page without encoded-frame support (the Linux desktop window has no WebRTC at
    // all) gets no media room and no call: the same answer the join's first step gives.
    if (!isE2EESupported()) {
      setError(CALL_TEXTS.unsupported);
      setStatus(CALL_TEXTS.unavailable);
      return undefined;
    }
    const call = new CallSession(
      token,
      room.id,
      key.current,
      {
        status: setStatus,
        error: setError,
        participants: setParticipants,
        microphone: setMicOn,
        videoAdded: (stream) => setVideos((list) => [...list.filter((entry) => entry.sid !== stream.sid), stream]),
        videoRemoved: (sid) => {
          setVideos((list) => list.filter((entry) => entry.sid !== sid));
          setFocused((current) => (current === sid ? null : current));
        },
      },
      () => audio.current,
    );
    session.current = call;
    void call.join();
    return () => {
      call.close();
      session.current = null;
    };
  }, [token, room.id]);

  useEffect(() => {
    const tiles = videos.length + (cameraOn ? 1 : 0);
    for (const stream of videos) session.current?.setQuality(stream, qualityForTile(stream.sid, focused, tiles));
  }, [videos, focused, cameraOn]);

  const toggle = async (kind: "microphone" | "camera" | "screen", on: boolean, apply: (on: boolean) => void) => {
    if (await session.current?.toggle(kind, on)) apply(on);
  };
  const cameraTrack = useCallback(() => session.current?.localCameraTrack(), []);
  const focusedStream = videos.find((stream) => stream.sid === focused);
  const tile = (stream: RemoteVideoStream) => (
    <VideoTile key={stream.sid} stream={stream} focused={stream.sid === focused} onFocus={() => setFocused(stream.sid === focused ? null : stream.sid)} />
  );
  const local = <LocalMediaTile cameraOn={cameraOn} participants={participants} cameraTrack={cameraTrack} />;
  const failed = status === CALL_TEXTS.unavailable;

  return (
    <section ref={placePanel} className="call-panel" role="dialog" aria-modal="true" aria-label={`Call in ${shownName(room.name)}`} tabIndex={-1}>
      <header className="call-panel-header">
        <div>
          <p className="eyebrow">Voice &amp; video</p>
          <h2>
            #<Name text={room.name} />
          </h2>
        </div>
        <p className="call-status" role="status">
          <ShieldCheck size={15} aria-hidden="true" />
          {status}
        </p>
      </header>
      <div className={focusedStream ? "call-stage call-stage--focused" : "call-stage"}>
        <div ref={audio} className="call-remote-audio" hidden />
        {focusedStream ? (
          <>
            <div className="call-focus-area">{tile(focusedStream)}</div>
            <div className="call-filmstrip">
              {videos.filter((stream) => stream !== focusedStream).map(tile)}
              {local}
            </div>
          </>
        ) : (
          <>
            {videos.map(tile)}
            {local}
          </>
        )}
        {failed ? (
          <div className="call-alone call-alone--failed">
            <ShieldOff size={26} aria-hidden="true" />
            <p>{CALL_TEXTS.unavailable}</p>
          </div>
        ) : (
          !cameraOn &&
          participants === 1 && (
            <div className="call-alone">
              <Users size={26} aria-hidden="true" />
              <p>You’re the first one here.</p>
              <p>Others with access to this room can join the active call.</p>
            </div>
          )
        )}
      </div>
      {error && (
        <p className="call-error" role="alert">
          {error}
        </p>
      )}
      <footer className="call-controls">
        <span className="call-participants">
          <Users size={15} aria-hidden="true" />
          {participants}
        </span>
        <button type="button" className={micOn ? "call-toggle" : "call-toggle is-off"} onClick={() => void toggle("microphone", !micOn, setMicOn)}>
          {micOn ? <Mic size={18} aria-hidden="true" /> : <MicOff size={18} aria-hidden="true" />}
          <span>{micOn ? "Mute" : "Unmute"}</span>
        </button>
        <button type="button" className={cameraOn ? "call-toggle" : "call-toggle is-off"} onClick={() => void toggle("camera", !cameraOn, setCameraOn)}>
          {cameraOn ? <Video size={18} aria-hidden="true" /> : <VideoOff size={18} aria-hidden="true" />}
          <span>{cameraOn ? "Turn camera off" : "Turn camera on"}</span>
        </button>
        <button type="button" className={screenOn ? "call-toggle is-active" : "call-toggle"} onClick={() => void toggle("screen", !screenOn, setScreenOn)}>
          <MonitorUp size={18} aria-hidden="true" />
          <span>{screenOn ? "Stop sharing screen" : "Share screen"}</span>
        </button>
        <button type="button" className="hangup-button" onClick={onClose}>
          <PhoneOff size={18} aria-hidden="true" />
          <span>Leave call</span>
        </button>
      </footer>
    </section>
  );
}
