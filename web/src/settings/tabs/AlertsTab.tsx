import type { GotifyApplication } from "../../gotify/model";
import type { NotificationSound, QuietHours } from "../../persistence";

export interface AlertsTabProps {
  useNativeNotifications: boolean;
  onUseNativeNotificationsChange: (value: boolean) => Promise<void>;
  notificationSound?: NotificationSound;
  onNotificationSoundChange: (sound: NotificationSound) => Promise<void>;
  quietHours?: QuietHours;
  onQuietHoursChange: (quietHours: QuietHours) => Promise<void>;
  appMutes?: Record<string, number>;
  applications: GotifyApplication[];
  onUnmuteApp: (appId: number) => Promise<void>;
}

export function AlertsTab(_props: AlertsTabProps) {
  return <section data-tab-content="alerts" className="text-sm text-zq-text-muted">Alerts</section>;
}
