#!/bin/sh
# Copies one screenshot of each window the plug-in shows from the demo's screenshot folder
# (qvhost demo writes <scenario>/<n>-<window class>.png) into the gallery.
#   docs/gallery/update.sh build/demo/screenshots docs/gallery
set -eu
from=${1:?usage: update.sh DEMO_SCREENSHOTS GALLERY}
to=${2:?usage: update.sh DEMO_SCREENSHOTS GALLERY}
[ -d "$from" ] || { echo "update.sh: no screenshot folder $from (run make demo first)" >&2; exit 1; }
mkdir -p "$to"
missing=0
# gallery file                  demo screenshot
while read -r name shot; do
  if [ -f "$from/$shot" ]; then
    cp "$from/$shot" "$to/$name"
  else
    echo "update.sh: the demo wrote no $shot" >&2
    missing=1
  fi
done <<LIST
question.png                  07-wechat/01-TMsgBoxEx.png
settlement-window.png         07-wechat/02-TFrmClinicRateVAK.png
paid-wechat.png               07-wechat/03-TMessageForm.png
paid-member-card.png          10-member-card/03-TMessageForm.png
self-pay-chooser.png          12-insurance-remainder-wechat/03-TFrmRateVak_YB.png
paid-insurance-remainder.png  12-insurance-remainder-wechat/04-TMessageForm.png
chooser-closed.png            13-insurance-chooser-closed/04-TMessageForm.png
error-no-payment-set.png      04-no-payment-set/02-TMessageForm.png
window-after-error.png        04-no-payment-set/03-TFrmClinicRateVAK.png
error-bad-fee-keys.png        05-bad-fee-keys/02-TMessageForm.png
LIST
exit $missing
