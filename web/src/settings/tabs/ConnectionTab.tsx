// The connection form: the server's URL and a client token, a test that proves both, and save.
import type { FormEvent } from "react";
import { createGotifyClient, type FetchFunction } from "../../gotify/client";
import { GotifyError, redactToken } from "../../gotify/errors";
import { Button } from "../../ui/Button";
import { Input } from "../controls/Input";
import { SettingsCard } from "../controls/SettingsCard";

export type ConnectionTestStatus =
  | { kind: "idle" }
  | { kind: "testing" }
  | { kind: "ok"; version: string; host: string; checkedAt: Date }
  | { kind: "error"; message: string };

export const tokenStorageText = "The token is kept in your desktop's secret store and never logged in full.";

/** What the token field shows once it has lost focus: bullets, then at most the last four characters. */
export function maskToken(token: string): string {
  const chars = Array.from(token);
  if (chars.length === 0) return "";
  if (chars.length <= 4) return "•".repeat(chars.length);
  return "•".repeat(Math.max(4, chars.length - 4)) + chars.slice(-4).join("");
}

/** The text a failed test shows; never the token, whatever the failure's text held. */
export function connectionErrorText(error: unknown, token = ""): string {
  const text = error instanceof GotifyError || error instanceof Error ? error.message : "Unexpected error.";
  const trimmed = token.trim();
  return trimmed === "" ? text : redactToken(text, trimmed);
}

function hostOf(urlText: string): string {
  try {
    return new URL(urlText).host;
  } catch {
    return urlText;
  }
}

/**
 * Tests the URL and token as typed. The version request alone is answered for any token, so the
 * application list (which needs a valid client token) is fetched too: a wrong token is never
 * reported as connected.
 */
export async function testConnection(
  gotifyUrl: string,
  clientToken: string,
  fetch?: FetchFunction,
  now: () => Date = () => new Date(),
): Promise<ConnectionTestStatus> {
  try {
    const client = createGotifyClient({ baseUrl: gotifyUrl, token: clientToken, fetch });
    const { version } = await client.ping();
    await client.listApplications();
    return { kind: "ok", version, host: hostOf(gotifyUrl), checkedAt: now() };
  } catch (error) {
    return { kind: "error", message: connectionErrorText(error, clientToken) };
  }
}

export interface ConnectionFormProps {
  gotifyUrl: string;
  setGotifyUrl: (value: string) => void;
  clientToken: string;
  setClientToken: (value: string) => void;
  tokenFocused: boolean;
  setTokenFocused: (value: boolean) => void;
  status: ConnectionTestStatus;
  saving: boolean;
  canCancel: boolean;
  /** Said above the fields, politely announced. */
  notice?: string;
  onSubmit: (event: FormEvent<HTMLFormElement>) => void;
  onTest: () => void;
  onCancel: () => void;
}

export function ConnectionForm(props: ConnectionFormProps) {
  const { gotifyUrl, clientToken, tokenFocused, status, saving } = props;
  const showsMask = !tokenFocused && clientToken !== "";
  return (
    <SettingsCard>
      <form className="flex flex-col gap-4 p-6" onSubmit={props.onSubmit} noValidate>
        <div className="flex flex-col gap-1">
          <h2 className="text-lg font-semibold text-zq-text">Gotify connection</h2>
          <p className="text-sm text-zq-text-muted">
            Use a Gotify <strong>client token</strong>. {tokenStorageText}
          </p>
        </div>
        {props.notice && (
          <p className="text-sm text-zq-success" role="status">
            {props.notice}
          </p>
        )}
        <Input
          label="Server URL"
          type="text"
          inputMode="url"
          placeholder="https://gotify.home.lan"
          hint="HTTP or HTTPS. Include scheme; trailing slash is fine."
          autoComplete="off"
          spellCheck={false}
          value={gotifyUrl}
          onChange={(e) => props.setGotifyUrl(e.target.value)}
        />
        <Input
          label="Client token"
          type="text"
          placeholder="Cxxxxxxxxxxxxxx"
          hint="Masked after blur. Last 4 characters remain visible."
          autoComplete="off"
          spellCheck={false}
          value={showsMask ? maskToken(clientToken) : clientToken}
          onFocus={() => props.setTokenFocused(true)}
          onBlur={() => props.setTokenFocused(false)}
          onChange={(e) => {
            props.setTokenFocused(true);
            // An edit of the shown mask (input that arrived before the full token was shown)
            // is not a token; the bullets never belong to one.
            if (!(showsMask && e.target.value.includes("•"))) props.setClientToken(e.target.value);
          }}
        />
        {status.kind === "ok" && (
          <p className="text-sm text-zq-success" role="status">
            Connected to Gotify v{status.version} at {status.host} ({status.checkedAt.toLocaleTimeString()}).
          </p>
        )}
        {status.kind === "error" && (
          <p className="text-sm text-zq-danger" role="alert">
            {status.message}
          </p>
        )}
        <div className="flex flex-wrap items-center justify-between gap-2">
          <Button
            type="button"
            variant="secondary"
            disabled={status.kind === "testing" || gotifyUrl === "" || clientToken === ""}
            onClick={props.onTest}
          >
            {status.kind === "testing" ? "Testing…" : "Test connection"}
          </Button>
          <div className="flex items-center gap-2">
            {props.canCancel && (
              <Button type="button" variant="ghost" onClick={props.onCancel}>
                Cancel
              </Button>
            )}
            <Button type="submit" variant="primary" disabled={saving}>
              {saving ? "Saving…" : "Save"}
            </Button>
          </div>
        </div>
      </form>
    </SettingsCard>
  );
}
