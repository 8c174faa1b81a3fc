// Publishing and subscribing choices of the call: what the sender offers the media
// server, and which quality each remote tile asks for.

export type QualityLevel = "low" | "medium" | "high";
export type VideoCodecName = "vp9" | "h264";

export interface PublishDefaults {
  videoCodec: VideoCodecName;
  scalabilityMode?: "L3T3_KEY";
  backupCodec?: { codec: "h264" };
}

/** VP9 with three spatial and three temporal layers and an H.264 backup; H.264 alone without VP9. */
export function publishDefaultsFor(vp9Supported: boolean): PublishDefaults {
  return vp9Supported ? { videoCodec: "vp9", scalabilityMode: "L3T3_KEY", backupCodec: { codec: "h264" } } : { videoCodec: "h264" };
}

export function preferredVideoCodec(vp9Supported: boolean): VideoCodecName {
  return vp9Supported ? "vp9" : "h264";
}

/** Fewer pixels per tile as the grid fills: low from 9 tiles, medium from 5. */
export function qualityForTileCount(tiles: number): QualityLevel {
  if (tiles >= 9) return "low";
  if (tiles >= 5) return "medium";
  return "high";
}

/** With a focused stream only that one is fetched in high quality. */
export function qualityForTile(sid: string, focusedSid: string | null, tiles: number): QualityLevel {
  if (focusedSid !== null) return sid === focusedSid ? "high" : "low";
  return qualityForTileCount(tiles);
}
