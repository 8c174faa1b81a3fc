// Stands in for the timeline's MessageItem in the bench build: the real item, counted.
import { MessageItem as RealMessageItem, type MessageItemProps } from "../../views/timeline/MessageItem";

export function MessageItem(props: MessageItemProps) {
  (window as unknown as { __itemRenders: number }).__itemRenders += 1;
  return <RealMessageItem {...props} />;
}
