// One call of one room: the join sequence, the room events, the toggles and the single
// leave. Frame encryption is the SDK's shared-key mode, keyed with a copy of the room
// key taken when the call opens.

import {
  ExternalE2EEKeyProvider,
  Room,
  RoomEvent,
  Track,
  VideoQuality,
  isE2EESupported,
  supportsVP9,
  type RemoteTrack,
  type RemoteTrackPublication,
  type RemoteParticipant,
} from "livekit-client";
import { ApiError } from "../../engine/api";
import { apiClient } from "../../engine/apiClient";
import type { CallConnectInfo } from "../../engine/apiTypes";
import { preferredVideoCodec, publishDefaultsFor, type QualityLevel, type VideoCodecName } from "./callQuality";
import { createE2EEWorker } from "./e2eeWorker";

export const CALL_TEXTS = {
  connecting: "Connecting to encrypted media…",
  unsupported: "This browser cannot provide end-to-end encrypted media.",
  notRequired: "The media service did not require E2EE.",
  joinFailed: "Could not join the call",
  unavailable: "Call unavailable",
  ended: "Call ended",
  microphoneDenied: "Microphone permission was not granted",
  microphoneFailed: "Microphone could not be changed",
  cameraFailed: "Camera could not be changed",
  screenFailed: "Screen sharing could not be changed",
} as const;

export interface RemoteVideoStream {
  sid: string;
  participantName: string;
  publication: RemoteTrackPublication;
  track: RemoteTrack;
}

export interface CallApi {
  createCall(token: string, roomId: string): Promise<CallConnectInfo>;
  leaveCall(token: string, callId: string): Promise<void>;
}

/** How the session reports to the panel. */
export interface CallEvents {
  status(text: string): void;
  error(text: string): void;
  participants(count: number): void;
  microphone(on: boolean): void;
  videoAdded(stream: RemoteVideoStream): void;
  videoRemoved(sid: string): void;
}

const LEVELS: Readonly<Record<QualityLevel, VideoQuality>> = {
  low: VideoQuality.LOW,
  medium: VideoQuality.MEDIUM,
  high: VideoQuality.HIGH,
};

function failureText(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message !== "" ? failure.message : fallback;
}

const OWN_JOIN_TEXTS: ReadonlySet<string> = new Set([CALL_TEXTS.unsupported, CALL_TEXTS.notRequired]);

/**
 * Why a join failed, in words a person can use: the service's own refusal, or the panel's
 * own reason; the media library's internal messages are not shown.
 */
function joinFailureText(failure: unknown): string {
  if (failure instanceof ApiError && failure.message !== "") return failure.message;
  if (failure instanceof Error && OWN_JOIN_TEXTS.has(failure.message)) return failure.message;
  return CALL_TEXTS.joinFailed;
}

/** Without WebRTC the SDK's own test would throw; such a page has no VP9 either. */
function vp9Supported(): boolean {
  try {
    return typeof RTCRtpSender !== "undefined" && supportsVP9();
  } catch {
    return false;
  }
}

export class CallSession {
  readonly room: Room;
  readonly codec: VideoCodecName;
  private readonly key: Uint8Array<ArrayBuffer>;
  private readonly keyProvider = new ExternalE2EEKeyProvider();
  private closed = false;
  private callId: string | null = null;
  private leaveSent = false;

  constructor(
    private readonly token: string,
    private readonly roomId: string,
    roomKey: Uint8Array,
    private readonly events: CallEvents,
    private readonly audioContainer: () => HTMLElement | null,
    private readonly api: CallApi = apiClient,
  ) {
    this.key = new Uint8Array(roomKey);
    const vp9 = vp9Supported();
    this.codec = preferredVideoCodec(vp9);
    this.room = new Room({
      adaptiveStream: true,
      dynacast: true,
      publishDefaults: publishDefaultsFor(vp9),
      encryption: { keyProvider: this.keyProvider, worker: createE2EEWorker() },
    });
    this.bindRoomEvents();
  }

  private remoteCount(): number {
    return this.room.remoteParticipants.size + 1;
  }

  private bindRoomEvents(): void {
    const count = () => this.events.participants(this.remoteCount());
    this.room.on(RoomEvent.ParticipantConnected, count);
    this.room.on(RoomEvent.ParticipantDisconnected, count);
    this.room.on(RoomEvent.TrackSubscribed, (track: RemoteTrack, publication: RemoteTrackPublication, participant: RemoteParticipant) => {
      if (track.kind === Track.Kind.Video) {
        this.events.videoAdded({ sid: publication.trackSid, participantName: participant.name || participant.identity, publication, track });
        return;
      }
      const element = track.attach();
      element.classList.add("call-audio");
      element.dataset.trackId = track.sid ?? publication.trackSid;
      element.autoplay = true;
      this.audioContainer()?.append(element);
    });
    this.room.on(RoomEvent.TrackUnsubscribed, (track: RemoteTrack, publication: RemoteTrackPublication) => {
      if (track.kind === Track.Kind.Video) this.events.videoRemoved(publication.trackSid);
      for (const element of track.detach()) element.remove();
    });
    this.room.on(RoomEvent.Disconnected, () => {
      if (!this.closed) this.events.status(CALL_TEXTS.ended);
    });
  }

  /** The join order: support test, call, requirement, key, connect, then audio and microphone. */
  async join(): Promise<void> {
    try {
      if (!isE2EESupported()) throw new Error(CALL_TEXTS.unsupported);
      const info = await this.api.createCall(this.token, this.roomId);
      this.callId = info.call.id;
      if (this.closed) {
        this.leave();
        return;
      }
      if (info.e2eeRequired !== true) throw new Error(CALL_TEXTS.notRequired);
      await this.keyProvider.setKey(this.key.buffer.slice(0));
      await this.room.setE2EEEnabled(true);
      if (this.closed) return;
      await this.room.connect(info.sfuUrl, info.sfuToken);
      if (this.closed) {
        await this.room.disconnect();
        return;
      }
      this.events.status(`End-to-end encrypted · ${this.codec.toUpperCase()}`);
      this.events.participants(this.remoteCount());
    } catch (failure) {
      if (this.closed) return;
      this.events.error(joinFailureText(failure));
      this.events.status(CALL_TEXTS.unavailable);
      return;
    }
    try {
      await this.room.startAudio();
      await this.room.localParticipant.setMicrophoneEnabled(true);
    } catch (failure) {
      if (this.closed) return;
      this.events.microphone(false);
      this.events.error(failureText(failure, CALL_TEXTS.microphoneDenied));
    }
  }

  /** Hang-up or the panel going away: disconnect, and leave the call once. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    void this.room.disconnect().catch(() => undefined);
    this.leave();
  }

  private leave(): void {
    if (this.callId === null || this.leaveSent) return;
    this.leaveSent = true;
    void this.api.leaveCall(this.token, this.callId).catch(() => undefined);
  }

  setQuality(stream: RemoteVideoStream, level: QualityLevel): void {
    stream.publication.setVideoQuality(LEVELS[level]);
  }

  /** Runs a toggle; answers whether it took effect, reporting a failure's text otherwise. */
  async toggle(kind: "microphone" | "camera" | "screen", on: boolean): Promise<boolean> {
    const participant = this.room.localParticipant;
    try {
      if (kind === "microphone") await participant.setMicrophoneEnabled(on);
      else if (kind === "camera") await participant.setCameraEnabled(on);
      else await participant.setScreenShareEnabled(on);
      return true;
    } catch (failure) {
      const fallback = kind === "microphone" ? CALL_TEXTS.microphoneFailed : kind === "camera" ? CALL_TEXTS.cameraFailed : CALL_TEXTS.screenFailed;
      this.events.error(failureText(failure, fallback));
      return false;
    }
  }

  /** The local camera track while the camera is on. */
  localCameraTrack(): Track | undefined {
    return this.room.localParticipant.getTrackPublication(Track.Source.Camera)?.track;
  }
}
