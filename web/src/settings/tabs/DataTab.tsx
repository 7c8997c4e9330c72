import type { GotifyApplication, GotifyMessage } from "../../gotify/model";
import type { LocalState } from "../../persistence";

export interface DataTabProps {
  pinnedCount: number;
  dismissedCount: number;
  readCount: number;
  messages: GotifyMessage[];
  applications: GotifyApplication[];
  localState: LocalState;
  onDeleteMany: (ids: number[]) => unknown;
  onResetLocalState: () => Promise<void>;
  onExportSettingsBackup: () => string;
  onImportSettingsBackup: (text: string) => Promise<void>;
}

export function DataTab(_props: DataTabProps) {
  return <section data-tab-content="data" className="text-sm text-zq-text-muted">Data</section>;
}
