import type { ToastDismissMode, ToastOverflowMode, ToastPlacement, ToastStyle } from "../../persistence";

export interface PopupTabProps {
  useNativeNotifications: boolean;
  toastPlacement: ToastPlacement;
  onToastPlacementChange: (placement: ToastPlacement) => Promise<void>;
  toastMonitor: string;
  onToastMonitorChange: (id: string) => Promise<void>;
  toastBottomOffset: number;
  onToastBottomOffsetChange: (pixels: number) => Promise<void>;
  style: ToastStyle;
  onChange: (style: ToastStyle) => Promise<void>;
  onReset: () => Promise<void>;
  maxStack: number;
  onMaxStackChange: (count: number) => Promise<void>;
  overflowMode: ToastOverflowMode;
  onOverflowModeChange: (mode: ToastOverflowMode) => Promise<void>;
  dismissMode: ToastDismissMode;
  dismissSeconds: number;
  onDismissChange: (mode: ToastDismissMode, seconds: number) => Promise<void>;
}

export function PopupTab(_props: PopupTabProps) {
  return <section data-tab-content="popup" className="text-sm text-zq-text-muted">Popup</section>;
}
