// A multi-line field that grows with its content; `rows` is its least height.
import { forwardRef, useLayoutEffect, useRef, type TextareaHTMLAttributes } from "react";

export type GrowingTextAreaProps = TextareaHTMLAttributes<HTMLTextAreaElement> & { maxHeight?: number };

export const GrowingTextArea = forwardRef<HTMLTextAreaElement, GrowingTextAreaProps>(function GrowingTextArea(
  { maxHeight, style, value, ...rest },
  ref,
) {
  const inner = useRef<HTMLTextAreaElement | null>(null);
  useLayoutEffect(() => {
    const el = inner.current;
    if (!el) return;
    el.style.height = "auto";
    const h = maxHeight ? Math.min(el.scrollHeight, maxHeight) : el.scrollHeight;
    if (h > 0) el.style.height = `${h}px`;
  }, [value, maxHeight]);
  return (
    <textarea
      {...rest}
      value={value}
      ref={(el) => {
        inner.current = el;
        if (typeof ref === "function") ref(el);
        else if (ref) ref.current = el;
      }}
      style={{ resize: "none", overflowY: "auto", ...(maxHeight ? { maxHeight } : {}), ...style }}
    />
  );
});
