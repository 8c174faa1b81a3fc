import { Maximize2, Minimize2 } from "lucide-react";
import { useEffect, useRef } from "react";
import type { RemoteVideoStream } from "./callSession";

export interface VideoTileProps {
  stream: RemoteVideoStream;
  focused: boolean;
  onFocus: () => void;
}

/** One remote video: the track attached while the tile is drawn, detached when it goes. */
export function VideoTile({ stream, focused, onFocus }: Readonly<VideoTileProps>) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const element = video.current;
    if (!element) return undefined;
    stream.track.attach(element);
    return () => {
      stream.track.detach(element);
    };
  }, [stream.track]);
  const name = stream.participantName;
  return (
    <div className={focused ? "call-video-tile call-video-tile--focused" : "call-video-tile"}>
      <video ref={video} className="call-video" autoPlay playsInline />
      <span className="call-video-label">{name}</span>
      <button
        type="button"
        className="icon-button call-focus-button"
        title={focused ? "Return to grid" : "Focus video"}
        aria-label={focused ? `Return ${name} to the grid` : `Focus ${name}`}
        onClick={onFocus}
      >
        {focused ? <Minimize2 size={16} aria-hidden="true" /> : <Maximize2 size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}
