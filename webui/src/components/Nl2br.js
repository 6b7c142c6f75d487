// Text with line feeds, shown as text nodes with a <br> between each two lines; never as markup.
import { h } from 'vue'

function Nl2br(props) {
  const children = []
  String(props.text).split('\n').forEach((line, index) => {
    if (index > 0) children.push(h('br'))
    children.push(line)
  })
  return h(props.tag, { class: props.class }, children)
}

Nl2br.props = {
  tag: { type: String, default: 'p' },
  text: { type: String, required: true },
  class: { type: String, default: '' },
}

export default Nl2br
