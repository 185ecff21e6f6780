// The product's pictures: animated where a variant exists, still under reduced motion or on request.
import sablier from "../assets/pictures/sablier.png";
import sablierAnime from "../assets/pictures/sablier-anime.webp";
import fusee from "../assets/pictures/fusee.png";
import fuseeAnime from "../assets/pictures/fusee-anime.webp";
import fete from "../assets/pictures/fete.png";
import feteAnime from "../assets/pictures/fete-anime.webp";
import calendrier from "../assets/pictures/calendrier.png";
import etincelles from "../assets/pictures/etincelles.png";
import micro from "../assets/pictures/micro.png";
import ordinateur from "../assets/pictures/ordinateur.png";
import cadenas from "../assets/pictures/cadenas.png";
import { prefersReducedMotion } from "./motion";

export const illustrations = {
  sablier: { still: sablier, animated: sablierAnime },
  ordinateur: { still: ordinateur, animated: null },
  cadenas: { still: cadenas, animated: null },
  etincelles: { still: etincelles, animated: null },
  fete: { still: fete, animated: feteAnime },
  micro: { still: micro, animated: null },
  fusee: { still: fusee, animated: fuseeAnime },
  calendrier: { still: calendrier, animated: null },
} as const;

export type IllustrationName = keyof typeof illustrations;

export function Illustration(props: { name: IllustrationName; size: number; still?: boolean; className?: string }) {
  const picture = illustrations[props.name];
  const src = picture.animated && !props.still && !prefersReducedMotion() ? picture.animated : picture.still;
  return (
    <img
      src={src}
      alt=""
      draggable={false}
      width={props.size}
      height={props.size}
      className={props.className}
    />
  );
}
