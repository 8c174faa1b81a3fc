import { VideoOff } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Track } from "livekit-client";

export interface LocalMediaTileProps {
  cameraOn: boolean;
  participants: number;
  cameraTrack: () => Track | undefined;
}

/** This device's own tile: the mirrored camera preview, or a placeholder when others are present. */
export function LocalMediaTile({ cameraOn, participants, cameraTrack }: Readonly<LocalMediaTileProps>) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const element = video.current;
    const track = cameraOn ? cameraTrack() : undefined;
    if (!element || !track) return undefined;
    track.attach(element);
    return () => {
      track.detach(element);
    };
  }, [cameraOn, cameraTrack]);
  return (
    // Alone with the camera off, the stage shows its welcome instead of an empty tile.
    <div className={!cameraOn && participants <= 1 ? "call-video-tile call-local-media call-local-media--idle" : "call-video-tile call-local-media"}>
      <video ref={video} className="call-video call-video--local" autoPlay playsInline muted />
      {!cameraOn && participants > 1 && (
        <div className="call-avatar">
          <VideoOff size={22} aria-hidden="true" />
          <span>Camera off</span>
        </div>
      )}
    </div>
  );
}
