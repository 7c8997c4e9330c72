// A connection form standing where the settings window will be.
import { useState, type FormEvent } from "react";
import type { Settings } from "../persistence";
import { Button } from "../ui/Button";

export function SettingsPlaceholder({ initial, onSave, onClose }: {
  initial: Settings;
  onSave(gotifyUrl: string, clientToken: string): Promise<void>;
  onClose(): void;
}) {
  const [url, setUrl] = useState(initial.gotifyUrl);
  const [token, setToken] = useState(initial.clientToken);
  const [error, setError] = useState("");

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError("");
    try {
      await onSave(url.trim(), token);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  }

  return (
    <form data-settings="" onSubmit={submit} className="mx-auto flex max-w-lg flex-col gap-3">
      <h2 className="text-lg font-semibold">Settings</h2>
      <label className="flex flex-col gap-1 text-sm">
        Gotify URL
        <input name="gotifyUrl" value={url} onChange={(e) => setUrl(e.target.value)} className="rounded-zq border border-zq-border px-3 py-2" />
      </label>
      <label className="flex flex-col gap-1 text-sm">
        Client token
        <input name="clientToken" type="password" value={token} onChange={(e) => setToken(e.target.value)} className="rounded-zq border border-zq-border px-3 py-2" />
      </label>
      {error && <p role="alert" className="text-sm text-zq-danger">{error}</p>}
      <div className="flex gap-2">
        <Button type="submit">Save</Button>
        <Button type="button" variant="secondary" onClick={onClose}>Close</Button>
      </div>
    </form>
  );
}
