/** One notification as the toast window shows it (`toast:show` carries exactly these keys). */
export interface ToastPayload {
  id: number;
  appId: number;
  appName: string;
  appImage: string | null;
  mediaUrl: string | null;
  title: string;
  body: string;
  priority: number;
  date: string;
  isMarkdown: boolean;
}
