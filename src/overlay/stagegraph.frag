// Draws a StageTimes image as stacked bars, the oldest frame at the left edge: from the bottom,
// the GUI thread, sync, render and swap. Each channel holds 255ths of the graph's height.
uniform sampler2D source;
uniform lowp float qt_Opacity;
uniform highp float shift;
uniform highp float samples;
uniform highp float budget;
uniform highp float pixelHeight;
uniform lowp vec4 guiColor;
uniform lowp vec4 syncColor;
uniform lowp vec4 renderColor;
uniform lowp vec4 swapColor;
uniform lowp vec4 lineColor;
varying highp vec2 qt_TexCoord0;

void main()
{
    highp float column = floor(qt_TexCoord0.x * samples);
    // Wrapped here and sampled at the texel's centre, as the bar graph does, so that neither
    // wrap mode nor filtering changes the values read.
    highp float u = (mod(column + shift, samples) + 0.5) / samples;
    highp vec3 first = floor(texture2D(source, vec2(u, 0.25)).rgb * 255.0 + 0.5);
    highp float swap = floor(texture2D(source, vec2(u, 0.75)).r * 255.0 + 0.5);

    highp float height = (1.0 - qt_TexCoord0.y) * pixelHeight;
    highp float scale = pixelHeight / 255.0;
    highp float gui = first.r * scale;
    highp float sync = gui + first.g * scale;
    highp float render = sync + first.b * scale;
    highp float top = render + swap * scale;
    lowp vec4 color = vec4(0.0);
    if (height < gui)
        color = guiColor;
    else if (height < sync)
        color = syncColor;
    else if (height < render)
        color = renderColor;
    else if (height < top)
        color = swapColor;
    if (budget >= 0.0 && budget <= 1.0 && floor(height) == floor(budget * pixelHeight))
        color = lineColor;
    gl_FragColor = color * qt_Opacity;
}
