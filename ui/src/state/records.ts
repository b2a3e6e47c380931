// The backend's records as the page receives them (compact JSON, absent values as null).

export interface CommandError {
  code: "failed" | "cancelled" | "busy" | string;
  message: string;
  technical: string | null;
}

export interface AppStatus {
  name: string;
  version: string;
  backendOk: boolean;
}

export interface ToolStatus {
  name: string;
  expectedPath: string;
  present: boolean;
  runnable: boolean;
}

export interface MediaToolsStatus {
  targetTriple: string;
  ffmpeg: ToolStatus;
  ffprobe: ToolStatus;
  ready: boolean;
}

export interface MediaInfo {
  path: string;
  fileName: string;
  fileSizeBytes: number;
  durationSecs: number | null;
  width: number | null;
  height: number | null;
  frameRate: number | null;
  hasVideo: boolean;
  hasAudio: boolean;
  container: string | null;
  videoCodec: string | null;
  audioCodec: string | null;
  formatName: string | null;
}

export interface ProcessRequest {
  inputPath: string;
  speed: number;
  preservePitch: boolean;
  outputDir: string | null;
  jobIndex: number | null;
  jobTotal: number | null;
}

export interface BatchProcessRequest {
  jobs: ProcessRequest[];
}

export interface ProcessResult {
  outputPath: string;
  speed: number;
  preservePitch: boolean;
  durationSecs: number | null;
}

export interface BatchItemResult {
  inputPath: string;
  ok: boolean;
  result: ProcessResult | null;
  error: CommandError | null;
}

export type DiskKind = "solidState" | "rotational" | "unknown";

export interface HardwareProfile {
  cpuLogicalCores: number;
  diskKind: DiskKind;
  recommendedConcurrency: number;
  reason: string;
}

export interface BatchResult {
  items: BatchItemResult[];
  concurrency: number;
  hardware: HardwareProfile;
}

export interface ProcessProgress {
  status: string;
  percent: number;
  message: string;
  etaSecs: number | null;
  jobIndex: number | null;
  jobTotal: number | null;
  inputPath: string | null;
}

export type PresetKind = "builtIn" | "custom";

export interface Preset {
  id: string;
  name: string;
  speed: number;
  preservePitch: boolean;
  kind: PresetKind;
}

export interface AppSettings {
  exportDir: string | null;
}

export interface SupportZipResult {
  zipPath: string;
  logDir: string;
  filesIncluded: number;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateDownloadProgress {
  downloaded: number;
  contentLength: number | null;
}
