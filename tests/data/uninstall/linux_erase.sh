i=0
while kill -0 4242 2>/dev/null && [ "$i" -lt 300 ]; do
  sleep 0.2
  i=$((i + 1))
done
rm -rf -- '/home/ann/.cache/com.corvyn.keystead-manager'
rm -rf -- '/home/ann/.config/com.corvyn.keystead-manager'
rm -rf -- '/home/ann/.local/share/com.corvyn.keystead-manager'
