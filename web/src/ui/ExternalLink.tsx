import { createContext, useContext, useEffect, useRef, type AnchorHTMLAttributes, type MouseEvent } from "react";

/** Receives the address of the link under the pointer or focus; the empty text when none. */
export const LinkHoverContext = createContext<(href: string) => void>(() => undefined);

/** The normalised text of an absolute http(s) address; null for anything else. */
export function safeHttpUrl(href: string): string | null {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

// The shell's link interception hands these to the desktop's handler when the click goes by.
function isHandedToDesktop(href: string): boolean {
  try {
    const { protocol } = new URL(href);
    return protocol === "mailto:" || protocol === "tel:";
  } catch {
    return false;
  }
}

async function openExternally(url: string): Promise<void> {
  try {
    const { openUrl } = await import("../shell/opener");
    await openUrl(url);
  } catch {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

export interface ExternalLinkProps extends AnchorHTMLAttributes<HTMLAnchorElement> {
  href: string;
}

export function ExternalLink({
  href,
  target = "_blank",
  rel = "noopener noreferrer",
  onClick,
  onMouseEnter,
  onMouseLeave,
  onFocus,
  onBlur,
  ...rest
}: ExternalLinkProps) {
  const setHovered = useContext(LinkHoverContext);

  const click = (event: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(event);
    if (event.defaultPrevented) return;
    const safe = safeHttpUrl(href);
    if (safe !== null) {
      event.preventDefault();
      void openExternally(safe);
    } else if (!isHandedToDesktop(href)) {
      // Script, data, empty and relative addresses must neither run nor move the window.
      event.preventDefault();
    }
  };
  const shown = useRef(false);
  const show = () => {
    if (!href) return;
    shown.current = true;
    setHovered(href);
  };
  const hide = () => {
    shown.current = false;
    setHovered("");
  };

  // A link that goes away under the pointer or the focus gets no leave or blur; nor does one whose
  // address changes in place. Either would leave the strip showing an address that is gone.
  useEffect(
    () => () => {
      if (!shown.current) return;
      shown.current = false;
      setHovered("");
    },
    [href, setHovered],
  );

  return (
    <a
      {...rest}
      href={href}
      target={target}
      rel={rel}
      onClick={click}
      onMouseEnter={(event) => {
        show();
        onMouseEnter?.(event);
      }}
      onMouseLeave={(event) => {
        hide();
        onMouseLeave?.(event);
      }}
      onFocus={(event) => {
        show();
        onFocus?.(event);
      }}
      onBlur={(event) => {
        hide();
        onBlur?.(event);
      }}
    />
  );
}
