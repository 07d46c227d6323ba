// Draws a graph model's ring image as bars, the oldest sample at the left edge.
// Every byte of a written pixel holds the value modulo 256, so red * 255 is the value.
uniform sampler2D source;
uniform lowp float qt_Opacity;
uniform highp float shift;
uniform highp float samples;
uniform highp float range;
uniform highp float budget;
uniform highp float pixelHeight;
uniform lowp vec4 barColor;
uniform lowp vec4 warningColor;
uniform lowp vec4 lineColor;
varying highp vec2 qt_TexCoord0;

void main()
{
    highp float column = floor(qt_TexCoord0.x * samples);
    // Wrapped here rather than by the texture, and sampled at the pixel's centre,
    // so that neither the wrap mode nor the filtering can change the value read.
    highp float index = mod(column + shift, samples);
    highp float value = floor(texture2D(source, vec2((index + 0.5) / samples, 0.5)).r * 255.0 + 0.5);

    highp float height = (1.0 - qt_TexCoord0.y) * pixelHeight;
    highp float barHeight = min(value, range) / range * pixelHeight;
    lowp vec4 color = vec4(0.0);
    if (height < barHeight)
        color = (budget >= 0.0 && value > budget) ? warningColor : barColor;
    if (budget >= 0.0 && budget <= range && floor(height) == floor(budget / range * pixelHeight))
        color = lineColor;
    gl_FragColor = color * qt_Opacity;
}
